import { secp256k1 } from '@noble/curves/secp256k1.js';
import { describe, expect, it } from 'vitest';
import { bytesToHex, decodeTransaction, encodeTransaction as encode, hash160, hexToBytes, type DecodedTransaction } from '../chain';
import { validateSignedTransaction, reviveWalletJson } from '../signedTransaction';
import { fakeKey } from './fakeWallet';
import { signatureDigest, signWalletRequest } from './signer';

const owner = fakeKey(7);
const zorv = fakeKey(9);
const marked = (b: Uint8Array) => `<Uint8Array: 0x${bytesToHex(b)}>`;
const push = (b: Uint8Array) => [b.length, ...b];
const p2pkh = (pub: string) => Uint8Array.from([0x76, 0xa9, 0x14, ...hash160(hexToBytes(pub)), 0x88, 0xac]);
// The Zorv wallet's redeem script: IF <zorv> CHECKSIGVERIFY ENDIF <owner> CHECKSIG.
const redeem = Uint8Array.from([0x63, ...push(hexToBytes(zorv.publicKey)), 0xad, 0x68, ...push(hexToBytes(owner.publicKey)), 0xac]);
const contractLock = Uint8Array.from([0xa9, 0x14, ...hash160(redeem), 0x87]);
const placeholder = new Uint8Array(65);

interface Source {
  lockingBytecode: Uint8Array;
  value: bigint;
  contract?: boolean;
}

function request(tx: DecodedTransaction, sources: Source[]): Record<string, unknown> {
  const input = (i: DecodedTransaction['inputs'][number]) => ({
    outpointTransactionHash: marked(i.outpointTransactionHash),
    outpointIndex: i.outpointIndex,
    unlockingBytecode: marked(i.unlockingBytecode),
    sequenceNumber: i.sequenceNumber,
  });
  return {
    transaction: {
      version: tx.version,
      inputs: tx.inputs.map(input),
      outputs: tx.outputs.map((o) => ({ lockingBytecode: marked(o.lockingBytecode), valueSatoshis: `<bigint: ${o.valueSatoshis}n>` })),
      locktime: tx.locktime,
    },
    sourceOutputs: tx.inputs.map((i, n) => ({
      ...input(i),
      lockingBytecode: marked(sources[n].lockingBytecode),
      valueSatoshis: `<bigint: ${sources[n].value}n>`,
      ...(sources[n].contract ? { contract: { redeemScript: marked(redeem), signaturePlaceholder: marked(placeholder) } } : {}),
    })),
    broadcast: false,
    userPrompt: 'Sign',
  };
}

const outpoint = (byte: number) => new Uint8Array(32).fill(byte);
const revivedSources = (params: unknown) =>
  (reviveWalletJson(JSON.stringify(params)) as { sourceOutputs: { lockingBytecode: Uint8Array; valueSatoshis: bigint }[] }).sourceOutputs;

/** The pushes of an unlocking bytecode (direct pushes and OP_0/OP_1 only, as these scripts use). */
function pushes(script: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < script.length;) {
    const op = script[at++];
    if (op === 0x00) out.push(new Uint8Array());
    else if (op === 0x51) out.push(Uint8Array.of(1));
    else if (op < 0x4c) {
      out.push(script.slice(at, at + op));
      at += op;
    } else if (op === 0x4c) {
      out.push(script.slice(at + 1, at + 1 + script[at]));
      at += 1 + script[at];
    } else throw new Error(`unexpected opcode ${op}`);
  }
  return out;
}

const verifies = (sig: Uint8Array, digest: Uint8Array, pub: string) =>
  sig[sig.length - 1] === 0x41 && secp256k1.verify(sig.slice(0, -1), digest, hexToBytes(pub), { prehash: false, format: 'der' });

describe('the fake wallet signs as a real wallet does', () => {
  it('signs a Zorv wallet spend into the placeholder, and the check accepts it', () => {
    // Owner alone: <owner sig> OP_0 <redeem>; the Zorv path: <owner sig> <zorv sig> OP_1 <redeem>.
    const zorvSig = new Uint8Array(72).fill(0x30);
    for (const unlocking of [
      [...push(placeholder), 0x00, 0x4c, redeem.length, ...redeem],
      [...push(placeholder), ...push(zorvSig), 0x51, 0x4c, redeem.length, ...redeem],
    ]) {
      const tx: DecodedTransaction = {
        version: 2,
        inputs: [
          {
            outpointTransactionHash: outpoint(0x11),
            outpointIndex: 1,
            unlockingBytecode: Uint8Array.from(unlocking),
            sequenceNumber: 0xffffffff,
          },
        ],
        outputs: [
          { lockingBytecode: p2pkh(owner.publicKey), valueSatoshis: 40_000n },
          { lockingBytecode: contractLock, valueSatoshis: 59_000n },
        ],
        locktime: 0,
      };
      const params = request(tx, [{ lockingBytecode: contractLock, value: 100_000n, contract: true }]);
      const signedHex = signWalletRequest(owner, params);
      const result = validateSignedTransaction(signedHex, reviveWalletJson(JSON.stringify(params)));
      expect(result.report).toContain('In0 (contract): signed');
      expect(result.valid).toBe(true);

      const signed = decodeTransaction(hexToBytes(signedHex));
      const parts = pushes(signed.inputs[0].unlockingBytecode);
      expect(bytesToHex(parts[parts.length - 1])).toBe(bytesToHex(redeem));
      const digest = signatureDigest(tx, revivedSources(params) as never, 0, redeem);
      expect(verifies(parts[0], digest, owner.publicKey)).toBe(true);
      expect(verifies(parts[0], digest, zorv.publicKey)).toBe(false);
    }
  });

  it('leaves a covenant input alone and signs its own P2PKH inputs with its key', () => {
    const covenant = Uint8Array.from([0x4c, 0x30, ...new Uint8Array(0x30).fill(0xcd)]);
    const tx: DecodedTransaction = {
      version: 2,
      inputs: [
        { outpointTransactionHash: outpoint(0x21), outpointIndex: 0, unlockingBytecode: covenant, sequenceNumber: 0xffffffff },
        { outpointTransactionHash: outpoint(0x22), outpointIndex: 3, unlockingBytecode: new Uint8Array(), sequenceNumber: 0xffffffff },
      ],
      outputs: [{ lockingBytecode: p2pkh(owner.publicKey), valueSatoshis: 1000n }],
      locktime: 0,
    };
    const params = request(tx, [
      { lockingBytecode: Uint8Array.from([0xa9, 0x14, ...new Uint8Array(20), 0x87]), value: 1000n },
      { lockingBytecode: p2pkh(owner.publicKey), value: 5000n },
    ]);
    const signedHex = signWalletRequest(owner, params);
    expect(validateSignedTransaction(signedHex, reviveWalletJson(JSON.stringify(params))).valid).toBe(true);
    const signed = decodeTransaction(hexToBytes(signedHex));
    expect(bytesToHex(signed.inputs[0].unlockingBytecode)).toBe(bytesToHex(covenant));
    const [sig, pub] = pushes(signed.inputs[1].unlockingBytecode);
    expect(bytesToHex(pub)).toBe(owner.publicKey);
    expect(verifies(sig, signatureDigest(tx, revivedSources(params) as never, 1, p2pkh(owner.publicKey)), owner.publicKey)).toBe(true);
    // The digest commits to the value spent: another value gives another digest.
    const other = revivedSources(params).map((s, i) => (i === 1 ? { ...s, valueSatoshis: 5001n } : s));
    expect(verifies(sig, signatureDigest(tx, other as never, 1, p2pkh(owner.publicKey)), owner.publicKey)).toBe(false);
  });

  it('refuses a contract input whose unlocking changed beyond the placeholder', () => {
    const unlocking = Uint8Array.from([...push(placeholder), 0x00, 0x4c, redeem.length, ...redeem]);
    const tx: DecodedTransaction = {
      version: 2,
      inputs: [{ outpointTransactionHash: outpoint(0x31), outpointIndex: 0, unlockingBytecode: unlocking, sequenceNumber: 0xffffffff }],
      outputs: [{ lockingBytecode: p2pkh(owner.publicKey), valueSatoshis: 9000n }],
      locktime: 0,
    };
    const params = request(tx, [{ lockingBytecode: contractLock, value: 10_000n, contract: true }]);
    const revived = reviveWalletJson(JSON.stringify(params));
    const signed = decodeTransaction(hexToBytes(signWalletRequest(owner, params)));
    const alter = (change: (u: Uint8Array) => Uint8Array) =>
      bytesToHex(encode({ ...signed, inputs: [{ ...signed.inputs[0], unlockingBytecode: change(signed.inputs[0].unlockingBytecode) }] }));
    const cases: [string, (u: Uint8Array) => Uint8Array][] = [
      [
        'path flag flipped',
        (u) => Uint8Array.from([...u.slice(0, u.length - redeem.length - 3), 0x51, ...u.slice(u.length - redeem.length - 2)]),
      ],
      ['placeholder left in place', () => unlocking],
      ['redeem script swapped', (u) => Uint8Array.from([...u.slice(0, u.length - 1), 0xad])],
    ];
    for (const [name, change] of cases) {
      const result = validateSignedTransaction(alter(change), revived);
      expect(result.valid, name).toBe(false);
      expect(result.report, name).toContain('In0 UNLOCK MISMATCH');
    }
  });
});
