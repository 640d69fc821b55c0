import type { MouseEvent } from 'react';
import { invoke } from '../core/ipc';
import { walletSettings } from './settings';

export type ExplorerType = 'transaction' | 'address' | 'hash' | 'ipfs' | string;

/** Opens an outside page in the desktop's browser; anything but http(s) is refused. */
export async function openExternal(url: string): Promise<void> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(`Refusing to open ${url}: not a web address`);
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') throw new Error(`Refusing to open ${url}: not a web address`);
  await invoke('plugin:shell|open', { path: parsed.href });
}

export function explorerUrl(value: string, type: ExplorerType, network = 'mainnet'): string | null {
  const { explorerBase, ipfsGatewayBase } = walletSettings();
  const chain = network === 'mainnet' ? 'bitcoin-cash' : 'bitcoin-cash/testnet';
  switch (type) {
    case 'transaction':
    case 'hash':
      return `${explorerBase}/${chain}/transaction/${value}`;
    case 'address':
      return `${explorerBase}/${chain}/address/${value.replace('bitcoincash:', '')}`;
    case 'ipfs':
      return `${ipfsGatewayBase}/ipfs/${value.replace('ipfs://', '')}`;
    default:
      return null;
  }
}

export function shortenValue(value: string): string {
  return value.length <= 23 ? value : `${value.slice(0, 10)}...${value.slice(-10)}`;
}

export function ExplorerLink({ value, type, network }: { value: string; type: ExplorerType; network?: string }) {
  const click = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const url = explorerUrl(value, type, network);
    if (url) openExternal(url).catch((error) => console.error('Failed to open URL:', error));
  };
  return (
    <span
      role="link"
      tabIndex={0}
      title={`Click to view: ${value}`}
      onClick={click}
      data-type={type}
      data-network={network}
      className="cursor-pointer truncate rounded px-1 font-mono text-xs text-text-primary hover:bg-accent-primary/10 hover:text-accent-primary"
    >
      {shortenValue(value)}
    </span>
  );
}
