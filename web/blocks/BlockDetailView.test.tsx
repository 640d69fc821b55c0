import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Zorv } from '../core/zorv';
import { BlockDetailView, type BlockRecord } from './BlockDetailView';
import { verifyParticipantSignature } from './signatures';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const hex = (bytes: ArrayBuffer | Uint8Array) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
const fromHex = (text: string): Uint8Array<ArrayBuffer> => Uint8Array.from(text.match(/../g)!.map((pair) => parseInt(pair, 16)));

const CONTENT_HASH = 'a3'.repeat(32);

async function signer() {
  const pair = (await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify'])) as CryptoKeyPair;
  const publicKey = hex(await crypto.subtle.exportKey('raw', pair.publicKey));
  const sign = async (message: Uint8Array<ArrayBuffer>) => hex(await crypto.subtle.sign({ name: 'Ed25519' }, pair.privateKey, message));
  return { publicKey, sign };
}

const ZORVS = [{ zorv_id: 'abcdef123456', name: 'Ada', ai_provider: 'x', ai_model: 'y' }] as Zorv[];

function show(block: Partial<BlockRecord>, contentOpen = true) {
  const full: BlockRecord = {
    block_number: 3,
    block_type: 'MESSAGE',
    timestamp: 1.7e9,
    block_hash: 'h3',
    previous_hash: 'h2',
    content: { message: 'hi' },
    ...block,
  };
  return render(<BlockDetailView block={full} selectedZorvs={ZORVS} contentOpen={contentOpen} onContentToggle={() => {}} />);
}
const openCard = (title: string | RegExp) => fireEvent.click(screen.getByRole('button', { name: title }));

describe('participant signatures', () => {
  it('verifies a real signature, flags a forged one and calls an uncheckable one only signed', async () => {
    const ada = await signer();
    const bo = await signer();
    const valid = await ada.sign(fromHex(CONTENT_HASH));
    const forged = await bo.sign(fromHex(CONTENT_HASH)); // Bo's signature presented under Ada's key
    show({
      content_hash: CONTENT_HASH,
      participant_signatures: [
        { zorv_id: 'ada', public_key: ada.publicKey, signature: valid },
        { zorv_id: 'mallory', public_key: ada.publicKey, signature: forged },
        { zorv_id: 'eve', public_key: 'not-a-key', signature: valid },
      ],
    });
    openCard(/Cryptographic Data/);
    expect(screen.getByText('🎮 Participant Signatures (3):')).toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getAllByTestId('signature-status').map((s) => s.dataset.status)).toEqual(['verified', 'failed', 'unchecked']),
    );
    const marks = screen.getAllByTestId('signature-status').map((s) => s.textContent);
    expect(marks).toEqual(['✓ Verified', '✗ Does not verify', 'Signed']);
  });

  it.each([
    ['no signature', undefined, CONTENT_HASH, 'unchecked'],
    ['no content hash', 'ab'.repeat(64), undefined, 'unchecked'],
    ['a truncated signature', 'ab'.repeat(10), CONTENT_HASH, 'failed'],
  ])('%s is %s', async (_name, signature, hash, status) => {
    const { publicKey } = await signer();
    expect(await verifyParticipantSignature(publicKey, signature, hash)).toBe(status);
  });

  it('also accepts a signature over the hash as text', async () => {
    const ada = await signer();
    const overText = await ada.sign(new TextEncoder().encode(CONTENT_HASH));
    expect(await verifyParticipantSignature(ada.publicKey, overText, CONTENT_HASH)).toBe('verified');
  });
});

describe('BlockDetailView', () => {
  it('shows N/A without a copy button for an unsigned block and hides an N/A merkle root', () => {
    show({ signature: 'N/A', merkle_root: 'N/A' });
    openCard(/Cryptographic Data/);
    expect(screen.getByText('N/A')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Copy' })).toHaveLength(2);
    expect(screen.queryByText('Merkle Root:')).toBeNull();
  });

  it('estimates the cost of a priced model and shows counts only for an unpriced one', () => {
    const { unmount } = show({ model_used: 'gpt-4o', input_tokens: 1000, output_tokens: 500 });
    openCard(/Token Usage/);
    expect(screen.getByText('$0.00750000')).toBeInTheDocument();
    expect(screen.getByText('0.00002143 BCH')).toBeInTheDocument();
    unmount();
    show({ model_used: 'no-such-model', input_tokens: 10, output_tokens: 5 });
    openCard(/Token Usage/);
    expect(screen.getByText('Input Tokens:')).toBeInTheDocument();
    expect(screen.queryByText(/Estimated Cost/)).toBeNull();
  });

  it('has no token card when every count is zero', () => {
    show({ input_tokens: 0, output_tokens: 0 });
    expect(screen.queryByRole('button', { name: /Token Usage/ })).toBeNull();
  });

  it('names a known agent with its short id and an unknown one by its id', () => {
    show({ relationship_updates: { abcdef123456: { messages_sent_delta: 2 }, stranger: { messages_received_delta: -1 } } });
    openCard(/Relationship Progression/);
    const [known, unknown] = screen.getAllByTestId('relationship-update');
    expect(known).toHaveTextContent('👤 Ada(abcdef12...)');
    expect(unknown).toHaveTextContent('👤 stranger');
    expect(unknown).not.toHaveTextContent('...');
  });

  it('scores a self-evaluation with non-numbers as zero and groups skill XP', () => {
    show({
      block_type: 'SUMMARY',
      content: {
        summary_text: 's',
        self_evaluation: { metrics: { accuracy: 90, clarity: 'good' } },
        skill_detections: [{ skill_id: 'research', xp_amount: 5 }, { skill_id: 'research', xp_amount: 10 }, { skill_id: 'research' }],
      },
    });
    openCard(/Self Evaluation/);
    expect(screen.getByTestId('overall-score')).toHaveTextContent('45.0');
    expect(screen.getByTestId('metric-accuracy')).toHaveAttribute('data-tone', 'green');
    expect(screen.getByTestId('metric-clarity')).toHaveAttribute('data-tone', 'orange');
    expect(screen.getByRole('button', { name: /Skills Progression/ })).toHaveTextContent('(+15 XP)');
    openCard(/Skills Progression/);
    expect(within(screen.getByTestId('skill-research')).getByText('+15 XP')).toBeInTheDocument();
  });

  it('closes the per-block cards on another block but keeps the self-evaluation open', () => {
    const summary = (n: number): BlockRecord => ({
      block_number: n,
      block_type: 'SUMMARY',
      block_hash: 'h',
      previous_hash: 'p',
      content: { summary_text: 's', self_evaluation: { reasoning: 'r' } },
    });
    const { rerender } = render(<BlockDetailView block={summary(1)} selectedZorvs={ZORVS} contentOpen onContentToggle={() => {}} />);
    openCard(/Cryptographic Data/);
    openCard(/Self Evaluation/);
    rerender(<BlockDetailView block={summary(2)} selectedZorvs={ZORVS} contentOpen onContentToggle={() => {}} />);
    expect(screen.getByRole('button', { name: /Cryptographic Data/ })).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByRole('button', { name: /Self Evaluation/ })).toHaveAttribute('aria-expanded', 'true');
  });
});
