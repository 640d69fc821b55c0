// A wallet behind the client's sign-client seam, for tests and the test-pages
// build: it holds one key, reports it or not, signs messages the Bitcoin way
// and signs transactions by handing back whatever the test scripts.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, encodeCashAddress, hash160, hexToBytes } from '../chain';
import { signedMessageDigest } from '../recoverPublicKey';
import type { SignClientFactory, SignClientLike, StoredSession } from '../walletConnectClient';

export interface FakeKey {
  secret: Uint8Array;
  publicKey: string;
  address: string;
}

export function fakeKey(seed: number): FakeKey {
  const secret = new Uint8Array(32);
  secret[31] = seed;
  secret[0] = 1;
  const pub = secp256k1.getPublicKey(secret, true);
  return { secret, publicKey: bytesToHex(pub), address: encodeCashAddress(hash160(pub)) };
}

/** A Bitcoin signed-message signature; header 31..34 marks a compressed key, 27..30 not. */
export function signMessageWith(key: FakeKey, message: string, compressedHeader = true): string {
  const sig = secp256k1.sign(signedMessageDigest(message), key.secret, { prehash: false, format: 'recovered' });
  const out = new Uint8Array(65);
  out[0] = (compressedHeader ? 31 : 27) + sig[0];
  out.set(sig.slice(1), 1);
  return btoa(String.fromCharCode(...out));
}

export interface FakeWalletOptions {
  key: FakeKey;
  /** The address the wallet's account claims (defaults to the key's own). */
  address?: string;
  /** Reported with bch_getAddresses; omitted when false. */
  reportKey?: boolean | string;
  /** Turns the request params into the signed hex. */
  signTransaction?: (params: any) => string;
  stored?: StoredSession[];
  failPing?: Set<string>;
  failDisconnect?: boolean;
}

export interface RecordedRequest {
  topic: string;
  method: string;
  params: unknown;
}

export class FakeSignClient implements SignClientLike {
  requests: RecordedRequest[] = [];
  disconnects: { topic: string; reason: { code: number; message: string } }[] = [];
  deletions: { topic: string; reason: { code: number; message: string } }[] = [];
  handlers = new Map<string, (event: any) => void>();
  private stored: StoredSession[];
  private counter = 0;

  constructor(public options: FakeWalletOptions) {
    this.stored = options.stored ?? [];
  }

  get address(): string {
    return this.options.address ?? this.options.key.address;
  }

  session = {
    getAll: () => this.stored,
    delete: (topic: string, reason: { code: number; message: string }) => {
      this.deletions.push({ topic, reason });
    },
  };

  async ping({ topic }: { topic: string }) {
    if (this.options.failPing?.has(topic)) throw new Error('ping timed out');
  }

  async connect() {
    const topic = `topic-${++this.counter}-${'f'.repeat(16)}`;
    return {
      uri: `wc:${topic}@2?relay-protocol=irn&symKey=00`,
      approval: async (): Promise<StoredSession> => ({ topic, namespaces: { bch: { accounts: [`bch:${this.address}`] } } }),
    };
  }

  async request<T>({ topic, request }: { topic: string; chainId: string; request: { method: string; params: any } }): Promise<T> {
    this.requests.push({ topic, method: request.method, params: request.params });
    switch (request.method) {
      case 'bch_getAddresses': {
        const key = this.options.reportKey;
        if (!key) return [{ address: this.address }] as T;
        return [{ address: this.address, publicKey: typeof key === 'string' ? key : this.options.key.publicKey }] as T;
      }
      case 'bch_signMessage':
        return signMessageWith(this.options.key, request.params.message) as T;
      case 'bch_signTransaction': {
        if (!this.options.signTransaction) throw new Error('User rejected the request');
        const signedTransaction = this.options.signTransaction(request.params);
        return { signedTransaction, signedTransactionHash: 'wallet-hash' } as T;
      }
      default:
        return null as T;
    }
  }

  async disconnect({ topic, reason }: { topic: string; reason: { code: number; message: string } }) {
    this.disconnects.push({ topic, reason });
    if (this.options.failDisconnect) throw new Error('relay gone');
  }

  on(event: string, handler: (event: any) => void) {
    this.handlers.set(event, handler);
    return this;
  }
}

export function fakeFactory(wallet: FakeSignClient): SignClientFactory {
  return async () => wallet;
}

export { hexToBytes };
