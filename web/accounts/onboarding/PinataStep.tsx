import { useState } from 'react';
import { invoke } from '../../core/ipc';
import { PINNING_SERVICE_URL } from '../../core/settings';
import { isValidPinataJwt, normalizePinataJwt } from './rules';
import type { StepProps } from './types';

// The base64url form of {"alg":"HS256","typ":"JWT"}: how every such token begins.
const JWT_PLACEHOLDER = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9...';

function openLink(url: string) {
  invoke('open_external_url', { url }).catch(() => {
    window.open(url, '_blank');
  });
}

const INSTRUCTIONS: { text: string; note: string; link?: { label: string; path: string }; important?: boolean }[] = [
  {
    text: 'Create a free Pinata account',
    link: { label: 'Open Pinata Signup', path: '/register' },
    note: 'Free tier includes 1GB storage - plenty for Zorv metadata',
  },
  {
    text: 'Go to API Keys and click "+ New Key"',
    link: { label: 'Open API Keys Page', path: '/developers/api-keys' },
    note: 'Look for the "+ New Key" button in the top right corner',
  },
  {
    text: 'Name your key (e.g., "Zorvs") and click Create',
    note: 'Default permissions are fine - no need to change anything',
  },
  {
    text: 'IMPORTANT: Copy the JWT immediately!',
    note: 'The JWT token (starts with "eyJ...") is only shown ONCE when you create the key. Copy it before closing the dialog - you cannot retrieve it later!',
    important: true,
  },
];

export function PinataStep({ data, update, next, back, setError }: Pick<StepProps, 'data' | 'update' | 'next' | 'back' | 'setError'>) {
  const [token, setToken] = useState(data.apiKeys.pinata ?? '');
  const [visible, setVisible] = useState(false);
  const valid = isValidPinataJwt(token);

  const proceed = () => {
    if (!isValidPinataJwt(token)) {
      setError('Please enter a valid Pinata JWT token (starts with "eyJ")');
      return;
    }
    update({ apiKeys: { ...data.apiKeys, pinata: normalizePinataJwt(token) } });
    next();
  };

  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">Pinata IPFS Setup</h2>
      <p className="wizard-step-subtitle">Pinata is required to store your Zorv's NFT metadata on IPFS.</p>
      <div className="wizard-info">
        <span className="wizard-info-icon">🌐</span>
        <strong>What is Pinata?</strong>
        <p>
          Pinata is a service that stores files on IPFS (InterPlanetary File System) - a decentralized storage network. When you create a
          Zorv, its identity and metadata are stored on IPFS and linked to its NFT on Bitcoin Cash. This ensures your Zorv's identity is
          permanent and verifiable.
        </p>
      </div>
      <div className="wizard-instructions">
        <div className="wizard-instructions-title">How to get your Pinata JWT:</div>
        <ol>
          {INSTRUCTIONS.map((item, index) => (
            <li key={item.text} className="wizard-instruction">
              <span className="wizard-instruction-number" style={{ background: item.important ? '#ef4444' : '#6366f1' }}>
                {index + 1}
              </span>
              <div>
                <div style={item.important ? { color: '#fca5a5', fontWeight: 600 } : undefined}>{item.text}</div>
                {item.link ? (
                  <button type="button" className="wizard-link" onClick={() => openLink(PINNING_SERVICE_URL + item.link!.path)}>
                    {item.link.label}
                  </button>
                ) : null}
                <div className="wizard-instruction-note">{item.note}</div>
              </div>
            </li>
          ))}
        </ol>
      </div>
      <div className="wizard-field">
        <label className="wizard-label" htmlFor="wizard-pinata">
          Pinata JWT Token
        </label>
        <div className="wizard-input-wrap">
          <input
            id="wizard-pinata"
            className="wizard-input"
            type={visible ? 'text' : 'password'}
            placeholder={JWT_PLACEHOLDER}
            value={token}
            onChange={(e) => setToken(e.target.value)}
            autoComplete="off"
          />
          <button type="button" className="wizard-input-toggle wizard-input-toggle-text" onClick={() => setVisible((v) => !v)}>
            {visible ? 'Hide' : 'Show'}
          </button>
        </div>
        {token !== '' ? (
          valid ? (
            <span style={{ color: '#10b981', fontSize: 12 }}>Valid JWT format</span>
          ) : (
            <span style={{ color: '#ef4444', fontSize: 12 }}>JWT token should start with "eyJ" and be at least 50 characters</span>
          )
        ) : null}
      </div>
      <div className="wizard-buttons">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="wizard-btn wizard-btn-primary" disabled={!valid} onClick={proceed}>
          Continue →
        </button>
      </div>
    </div>
  );
}
