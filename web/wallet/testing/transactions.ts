// Transactions for tests: one prepared request (as the backend writes it) and
// the signed serialisation a wallet would return.
import { bytesToHex, encodeTransaction, type DecodedTransaction } from '../chain';

const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)?.map((h) => parseInt(h, 16)) ?? []);

export function sampleTransaction(): DecodedTransaction {
  return {
    version: 2,
    inputs: [
      {
        outpointTransactionHash: bytes('11'.repeat(32)),
        outpointIndex: 0,
        unlockingBytecode: bytes('51'.repeat(40)),
        sequenceNumber: 0xffffffff,
      },
      {
        outpointTransactionHash: bytes('22'.repeat(32)),
        outpointIndex: 1,
        unlockingBytecode: new Uint8Array(),
        sequenceNumber: 0xffffffff,
      },
    ],
    outputs: [
      {
        lockingBytecode: bytes(`76a914${'ab'.repeat(20)}88ac`),
        valueSatoshis: 1000n,
        token: { category: bytes('cd'.repeat(32)), amount: 0n, nft: { capability: 'none', commitment: bytes('0102') } },
      },
      { lockingBytecode: bytes(`a914${'ef'.repeat(20)}87`), valueSatoshis: 29_000_000n },
    ],
    locktime: 0,
  };
}

const marked = (b: Uint8Array) => `<Uint8Array: 0x${bytesToHex(b)}>`;

/** The request text: byte strings and big integers as marked strings. */
export function requestText(tx: DecodedTransaction, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({
    transaction: {
      version: tx.version,
      inputs: tx.inputs.map((i) => ({
        outpointTransactionHash: marked(i.outpointTransactionHash),
        outpointIndex: i.outpointIndex,
        unlockingBytecode: marked(i.unlockingBytecode),
        sequenceNumber: i.sequenceNumber,
      })),
      outputs: tx.outputs.map((o) => ({
        lockingBytecode: marked(o.lockingBytecode),
        valueSatoshis: `<bigint: ${o.valueSatoshis}n>`,
        ...(o.token
          ? {
              token: {
                category: marked(o.token.category),
                amount: `<bigint: ${o.token.amount}n>`,
                ...(o.token.nft ? { nft: { capability: o.token.nft.capability, commitment: marked(o.token.nft.commitment) } } : {}),
              },
            }
          : {}),
      })),
      locktime: tx.locktime,
    },
    sourceOutputs: [],
    broadcast: false,
    userPrompt: 'Sign',
    ...extra,
  });
}

/** The signed serialisation: every P2PKH input gets a signature-sized unlocking script. */
export function signedHex(tx: DecodedTransaction): string {
  const signed: DecodedTransaction = {
    ...tx,
    inputs: tx.inputs.map((i, n) => (n === 0 ? i : { ...i, unlockingBytecode: bytes('47'.repeat(106)) })),
  };
  return bytesToHex(encodeTransaction(signed));
}
