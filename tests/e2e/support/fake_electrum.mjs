// A Bitcoin Cash Electrum server on 127.0.0.1 for the end-to-end walk: one
// ledger of real transactions answered over two transports, line-delimited
// JSON-RPC over TLS (the backend's client) and JSON-RPC over secure
// WebSockets (the page's broadcast). A broadcast is decoded, its inputs must
// be unspent and correctly signed (P2PKH, the Zorv wallet contract on either
// path, the mint covenant's rules), its new token categories must be
// geneses; then its inputs are spent and its outputs credited. `fund()`
// pays an address with a synthetic transaction whose inputs are dummies.
import { createHash, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import https from 'node:https';
import tls from 'node:tls';

const web = new URL('../../../web/', import.meta.url);
const { WebSocketServer } = createRequire(new URL('package.json', web))('ws');
const { secp256k1 } = await import(new URL('node_modules/@noble/curves/secp256k1.js', web));
const { ripemd160 } = await import(new URL('node_modules/@noble/hashes/legacy.js', web));
const { cashAddressToLockingBytecode, lockingBytecodeToCashAddress } = await import(
  new URL('node_modules/@bitauth/libauth/build/index.js', web)
);

// ---- bytes and hashes ----

const hex = (b) => Buffer.from(b).toString('hex');
const fromHex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const sha256 = (b) => Uint8Array.from(createHash('sha256').update(b).digest());
const sha256d = (b) => sha256(sha256(b));
const hash160 = (b) => ripemd160(sha256(b));
const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));
const equal = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
const le = (value, size) => Array.from({ length: size }, (_, i) => Number((BigInt(value) >> BigInt(8 * i)) & 0xffn));
const varInt = (n) => {
  const v = BigInt(n);
  if (v < 0xfdn) return [Number(v)];
  if (v <= 0xffffn) return [0xfd, ...le(v, 2)];
  if (v <= 0xffffffffn) return [0xfe, ...le(v, 4)];
  return [0xff, ...le(v, 8)];
};
export const txidOf = (raw) => hex(sha256d(raw).reverse());
export const scripthashOf = (locking) => hex(sha256(locking).reverse());

// ---- CashAddr ----
// Addresses are read and written by libauth, not by a copy of the page's code.

/** The locking bytecode an address names (P2PKH or P2SH, token-aware or not). */
export function lockingOfAddress(address) {
  const decoded = cashAddressToLockingBytecode(address);
  if (typeof decoded === 'string') throw new Error(`not a CashAddr: ${address}: ${decoded}`);
  return decoded.bytecode;
}

/** The CashAddr text of a P2PKH or P2SH locking bytecode. */
export function addressOfLocking(locking, prefix = 'bitcoincash') {
  const encoded = lockingBytecodeToCashAddress({ bytecode: locking, prefix });
  if (typeof encoded === 'string') throw new Error(`no address for ${hex(locking)}: ${encoded}`);
  return encoded.address;
}

// ---- transactions ----

const CAPABILITIES = ['none', 'mutable', 'minting'];

function reader(bytes) {
  let at = 0;
  const take = (n) => {
    if (n < 0 || at + n > bytes.length) throw new Error('TX decode failed');
    const out = bytes.slice(at, at + n);
    at += n;
    return out;
  };
  const uint = (n) => take(n).reduceRight((v, b) => (v << 8n) | BigInt(b), 0n);
  const varint = () => {
    const first = take(1)[0];
    return first < 0xfd ? BigInt(first) : uint(first === 0xfd ? 2 : first === 0xfe ? 4 : 8);
  };
  return { take, uint, varint, done: () => at === bytes.length, rest: () => take(bytes.length - at) };
}

function decodeOutputField(field) {
  if (field[0] !== 0xef) return { locking: field, token: null };
  const r = reader(field.subarray(1));
  const category = hex(r.take(32).reverse());
  const bits = r.take(1)[0];
  const token = { category, amount: 0n, nft: null };
  if (bits & 0x20) token.nft = { capability: CAPABILITIES[bits & 0x0f], commitment: '' };
  if (bits & 0x40) token.nft.commitment = hex(r.take(Number(r.varint())));
  if (bits & 0x10) token.amount = r.varint();
  return { locking: r.rest(), token };
}

function tokenPrefix(token) {
  let bits = token.amount > 0n ? 0x10 : 0;
  const commitment = token.nft ? fromHex(token.nft.commitment) : new Uint8Array();
  if (token.nft) bits |= 0x20 | CAPABILITIES.indexOf(token.nft.capability) | (commitment.length ? 0x40 : 0);
  const out = [0xef, ...fromHex(token.category).reverse(), bits];
  if (commitment.length) out.push(...varInt(commitment.length), ...commitment);
  if (token.amount > 0n) out.push(...varInt(token.amount));
  return out;
}

export function decodeTransaction(raw) {
  const r = reader(raw);
  const version = Number(r.uint(4));
  const inputs = [];
  for (let i = 0, n = Number(r.varint()); i < n; i++) {
    const txid = hex(r.take(32).reverse());
    const index = Number(r.uint(4));
    const unlocking = r.take(Number(r.varint()));
    inputs.push({ txid, index, unlocking, sequence: Number(r.uint(4)) });
  }
  const outputs = [];
  for (let i = 0, n = Number(r.varint()); i < n; i++) {
    const value = r.uint(8);
    outputs.push({ value, ...decodeOutputField(r.take(Number(r.varint()))) });
  }
  const locktime = Number(r.uint(4));
  if (!r.done()) throw new Error('TX decode failed');
  return { version, inputs, outputs, locktime };
}

export function encodeTransaction(tx) {
  const out = [...le(tx.version, 4), ...varInt(tx.inputs.length)];
  for (const input of tx.inputs) {
    out.push(...fromHex(input.txid).reverse(), ...le(input.index, 4), ...varInt(input.unlocking.length), ...input.unlocking, ...le(input.sequence, 4));
  }
  out.push(...varInt(tx.outputs.length));
  for (const output of tx.outputs) {
    const field = [...(output.token ? tokenPrefix(output.token) : []), ...output.locking];
    out.push(...le(output.value, 8), ...varInt(field.length), ...field);
  }
  out.push(...le(tx.locktime, 4));
  return Uint8Array.from(out);
}

/** The digest a SIGHASH_ALL|FORKID signature of input `index` covers. */
export function signatureDigest(tx, spent, index, covered) {
  const prevouts = tx.inputs.flatMap((i) => [...fromHex(i.txid).reverse(), ...le(i.index, 4)]);
  const sequences = tx.inputs.flatMap((i) => le(i.sequence, 4));
  const outputs = tx.outputs.flatMap((o) => {
    const field = [...(o.token ? tokenPrefix(o.token) : []), ...o.locking];
    return [...le(o.value, 8), ...varInt(field.length), ...field];
  });
  const input = tx.inputs[index];
  const coin = spent[index];
  return sha256d(Uint8Array.from([
    ...le(tx.version, 4), ...sha256d(Uint8Array.from(prevouts)), ...sha256d(Uint8Array.from(sequences)),
    ...fromHex(input.txid).reverse(), ...le(input.index, 4),
    ...(coin.token ? tokenPrefix(coin.token) : []), ...varInt(covered.length), ...covered,
    ...le(coin.value, 8), ...le(input.sequence, 4), ...sha256d(Uint8Array.from(outputs)), ...le(tx.locktime, 4), ...le(0x41, 4),
  ]));
}

/** The data pushes of an unlocking bytecode; OP_0 and OP_1 give [] and [1]. */
export function pushes(script) {
  const out = [];
  for (let at = 0; at < script.length;) {
    const op = script[at++];
    let size;
    if (op === 0x00) { out.push(new Uint8Array()); continue; }
    if (op >= 0x51 && op <= 0x60) { out.push(Uint8Array.of(op - 0x50)); continue; }
    if (op < 0x4c) size = op;
    else if (op === 0x4c) size = script[at++];
    else if (op === 0x4d) { size = script[at] | (script[at + 1] << 8); at += 2; }
    else throw new Error(`unlocking bytecode holds opcode ${op}, not only pushes`);
    if (at + size > script.length) throw new Error('push past the end');
    out.push(script.slice(at, at + size));
    at += size;
  }
  return out;
}

const scriptFailure = (why) => new Error(`mandatory-script-verify-flag-failed (${why})`);

function checkSignature(signature, publicKey, digest, who) {
  if (!signature || signature.length < 9 || signature[signature.length - 1] !== 0x41) {
    throw scriptFailure(`${who}: missing signature or hash type other than ALL|FORKID`);
  }
  let ok = false;
  try { ok = secp256k1.verify(signature.slice(0, -1), digest, publicKey, { prehash: false, format: 'der' }); } catch { ok = false; }
  if (!ok) throw scriptFailure(`${who}: Signature must be zero for failed CHECK(MULTI)SIG operation`);
}

// IF <zorv key> CHECKSIGVERIFY ENDIF <owner key> CHECKSIG
function zorvContract(redeem) {
  if (redeem.length !== 72 || redeem[0] !== 0x63 || redeem[1] !== 33 || redeem[35] !== 0xad || redeem[36] !== 0x68 ||
      redeem[37] !== 33 || redeem[71] !== 0xac) return null;
  return { zorv: redeem.slice(2, 35), owner: redeem.slice(38, 71) };
}

// c0 00 9d 00 cd <p2pkh of the owner> 88 00 d1 00 c8 88 00 cc c0 c6 a2
const COVENANT_HEAD = fromHex('c0009d00cd19');
const COVENANT_TAIL = fromHex('8800d100c88800ccc0c6a2');
function mintCovenant(redeem) {
  if (redeem.length !== COVENANT_HEAD.length + 25 + COVENANT_TAIL.length) return null;
  if (!equal(redeem.slice(0, COVENANT_HEAD.length), COVENANT_HEAD) || !equal(redeem.slice(COVENANT_HEAD.length + 25), COVENANT_TAIL)) return null;
  return { ownerLocking: redeem.slice(COVENANT_HEAD.length, COVENANT_HEAD.length + 25) };
}

/** What each input proved, by kind; throws the node's refusal text on the first failure. */
function verifyInputs(tx, spent) {
  const kinds = [];
  tx.inputs.forEach((input, index) => {
    const coin = spent[index];
    const locking = coin.locking;
    const parts = pushes(input.unlocking);
    if (locking.length === 25 && locking[0] === 0x76 && locking[1] === 0xa9) {
      const [signature, publicKey] = parts;
      if (parts.length !== 2 || !equal(hash160(publicKey), locking.slice(3, 23))) throw scriptFailure(`input ${index}: public key does not match`);
      checkSignature(signature, publicKey, signatureDigest(tx, spent, index, locking), `input ${index}`);
      kinds.push({ kind: 'p2pkh', key: hex(publicKey) });
      return;
    }
    if (locking.length === 23 && locking[0] === 0xa9 && locking[22] === 0x87) {
      const redeem = parts[parts.length - 1];
      if (!redeem || !equal(hash160(redeem), locking.slice(2, 22))) throw scriptFailure(`input ${index}: redeem script does not match`);
      const digest = () => signatureDigest(tx, spent, index, redeem);
      const contract = zorvContract(redeem);
      if (contract) {
        const flag = parts[parts.length - 2];
        if (flag.length === 1 && flag[0] === 1 && parts.length === 4) {
          checkSignature(parts[1], contract.zorv, digest(), `input ${index} (Zorv)`);
          checkSignature(parts[0], contract.owner, digest(), `input ${index} (owner)`);
          kinds.push({ kind: 'zorv+owner', owner: hex(contract.owner), zorv: hex(contract.zorv) });
        } else if (flag.length === 0 && parts.length === 3) {
          checkSignature(parts[0], contract.owner, digest(), `input ${index} (owner)`);
          kinds.push({ kind: 'owner', owner: hex(contract.owner) });
        } else {
          throw scriptFailure(`input ${index}: wrong stack for the wallet contract`);
        }
        return;
      }
      const covenant = mintCovenant(redeem);
      if (covenant && parts.length === 1) {
        if (index !== 0) throw scriptFailure('covenant: spent by another input than input 0');
        const first = tx.outputs[0];
        if (!first || !equal(first.locking, covenant.ownerLocking)) throw scriptFailure('covenant: output 0 does not pay the owner');
        if (!first.token || first.token.category !== tx.inputs[0].txid) throw scriptFailure('covenant: output 0 lacks the new category');
        if (first.value < coin.value) throw scriptFailure('covenant: output 0 holds less than the covenant coin');
        kinds.push({ kind: 'covenant' });
        return;
      }
      throw scriptFailure(`input ${index}: unknown redeem script`);
    }
    throw scriptFailure(`input ${index}: unknown locking bytecode`);
  });
  return kinds;
}

// ---- the server ----

export class FakeElectrum {
  constructor({ cert, key, tip = 840000 } = {}) {
    this.cert = cert;
    this.key = key;
    this.tip = tip;
    this.ledger = new Map(); // txid → { raw, tx, height }
    this.order = [];
    this.spentBy = new Map(); // "txid:index" → txid
    this.broadcasts = []; // { txid, via, kinds }
    this.refusals = []; // { via, error }
    this.requests = []; // { via, method }
    this.restPushes = 0;
    // height → header time (unix seconds). A height without one is dated as if
    // the tip at start were mined now and each block before it ten minutes apart.
    this.blockTimes = new Map();
    this.startUnix = Math.floor(Date.now() / 1000);
    this.startTip = tip;
  }

  setBlockTime(height, unixTime) { this.blockTimes.set(height, unixTime); }

  #blockHeader(height) {
    if (!Number.isInteger(height) || height < 0 || height > this.tip) throw new Error('height out of range');
    const time = this.blockTimes.get(height) ?? this.startUnix - (this.startTip - height) * 600;
    const header = new Uint8Array(80);
    header[0] = 2; // version
    new DataView(header.buffer).setUint32(68, time >>> 0, true);
    return hex(header);
  }

  async start() {
    this.tcp = tls.createServer({ cert: this.cert, key: this.key }, (socket) => this.#serveLines(socket));
    this.https = https.createServer({ cert: this.cert, key: this.key }, (req, res) => {
      // The explorer's push endpoint: counted and refused, so a fallback shows.
      this.restPushes += 1;
      res.writeHead(503, { 'Content-Type': 'application/json' }).end(JSON.stringify({ context: { error: 'not served here' } }));
    });
    this.wss = new WebSocketServer({ server: this.https });
    this.wss.on('connection', (socket) => {
      socket.on('message', (data) => {
        let reply;
        try { reply = this.#answer(JSON.parse(String(data)), 'wss'); } catch { reply = { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'parse error' } }; }
        socket.send(JSON.stringify(reply));
      });
      socket.on('error', () => {});
    });
    await Promise.all([this.tcp, this.https].map((s) => new Promise((resolve) => s.listen(0, '127.0.0.1', resolve))));
    this.tcpAddress = `tls://127.0.0.1:${this.tcp.address().port}`;
    this.wssUrl = `wss://127.0.0.1:${this.https.address().port}`;
    this.restUrl = `https://127.0.0.1:${this.https.address().port}/push/transaction`;
    return this;
  }

  async stop() {
    for (const client of this.wss?.clients ?? []) client.terminate();
    await Promise.all([this.tcp, this.https].filter(Boolean).map((s) => new Promise((resolve) => { s.close(() => resolve()); s.closeAllConnections?.(); })));
  }

  #serveLines(socket) {
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk;
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        const line = buffer.slice(0, nl).trim();
        buffer = buffer.slice(nl + 1);
        if (!line) continue;
        let reply;
        try { reply = this.#answer(JSON.parse(line), 'tcp'); } catch { reply = { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'parse error' } }; }
        socket.write(JSON.stringify(reply) + '\n');
      }
    });
    socket.on('error', () => {});
  }

  #answer(request, via) {
    const reply = { jsonrpc: '2.0', id: request?.id ?? null };
    const method = request?.method;
    this.requests.push({ via, method });
    try {
      reply.result = this.#call(method, Array.isArray(request?.params) ? request.params : [], via);
    } catch (error) {
      reply.error = { code: 1, message: error.message };
    }
    return reply;
  }

  #call(method, params, via) {
    switch (method) {
      case 'server.version': return ['FakeElectrum 1.0', '1.4'];
      case 'server.ping': return null;
      case 'blockchain.headers.subscribe': return { height: this.tip, hex: '00'.repeat(80) };
      case 'blockchain.block.header': return this.#blockHeader(params[0]);
      case 'blockchain.transaction.get': {
        const entry = this.ledger.get(String(params[0]).toLowerCase());
        if (!entry) throw new Error('No such mempool or blockchain transaction');
        return hex(entry.raw);
      }
      case 'blockchain.transaction.broadcast': return this.#broadcast(String(params[0] ?? ''), via);
      case 'blockchain.scripthash.get_history': {
        const hash = String(params[0]);
        return this.order.filter((txid) => this.#touches(txid, hash)).map((txid) => ({ tx_hash: txid, height: this.ledger.get(txid).height }));
      }
      case 'blockchain.scripthash.listunspent':
        return this.unspent(String(params[0])).map(({ txid, index, output, height }) => ({
          tx_hash: txid, tx_pos: index, value: Number(output.value), height,
          ...(output.token ? { token_data: { category: output.token.category, amount: String(output.token.amount),
            ...(output.token.nft ? { nft: { capability: output.token.nft.capability, commitment: output.token.nft.commitment } } : {}) } } : {}),
        }));
      case 'blockchain.scripthash.get_balance': {
        let confirmed = 0, unconfirmed = 0;
        for (const coin of this.unspent(String(params[0]))) {
          if (coin.height > 0) confirmed += Number(coin.output.value); else unconfirmed += Number(coin.output.value);
        }
        return { confirmed, unconfirmed };
      }
      default: throw new Error(`unknown method ${method}`);
    }
  }

  #touches(txid, hash) {
    const { tx } = this.ledger.get(txid);
    if (tx.outputs.some((o) => scripthashOf(o.locking) === hash)) return true;
    return tx.inputs.some((i) => {
      const source = this.ledger.get(i.txid);
      return source && source.tx.outputs[i.index] && scripthashOf(source.tx.outputs[i.index].locking) === hash;
    });
  }

  /** The unspent coins of a scripthash, oldest first. */
  unspent(hash) {
    const coins = [];
    for (const txid of this.order) {
      const { tx, height } = this.ledger.get(txid);
      tx.outputs.forEach((output, index) => {
        if (!this.spentBy.has(`${txid}:${index}`) && scripthashOf(output.locking) === hash) coins.push({ txid, index, output, height });
      });
    }
    return coins;
  }

  balanceOf(address) {
    return this.unspent(scripthashOf(lockingOfAddress(address))).reduce((sum, c) => sum + Number(c.output.value), 0);
  }

  #broadcast(rawHex, via) {
    try {
      if (!/^([0-9a-f]{2})+$/i.test(rawHex)) throw new Error('TX decode failed');
      const raw = fromHex(rawHex);
      const tx = decodeTransaction(raw);
      const txid = txidOf(raw);
      if (this.ledger.has(txid)) throw new Error('txn-already-known');
      const spent = tx.inputs.map((input) => {
        const source = this.ledger.get(input.txid)?.tx.outputs[input.index];
        if (!source || this.spentBy.has(`${input.txid}:${input.index}`)) throw new Error('bad-txns-inputs-missingorspent');
        return source;
      });
      const kinds = verifyInputs(tx, spent);
      const inValue = spent.reduce((sum, o) => sum + o.value, 0n);
      const outValue = tx.outputs.reduce((sum, o) => sum + o.value, 0n);
      if (outValue > inValue) throw new Error('bad-txns-in-belowout');
      // A token category is new only from an input spending output 0 of that transaction.
      const carried = new Set(spent.filter((o) => o.token).map((o) => o.token.category));
      const geneses = new Set(tx.inputs.filter((i) => i.index === 0).map((i) => i.txid));
      for (const output of tx.outputs) {
        if (output.token && !carried.has(output.token.category) && !geneses.has(output.token.category)) {
          throw new Error('invalid-token-category');
        }
      }
      this.#add(raw, tx, 0);
      this.broadcasts.push({ txid, via, kinds, tx });
      return txid;
    } catch (error) {
      this.refusals.push({ via, error: error.message });
      throw error;
    }
  }

  #add(raw, tx, height) {
    const txid = txidOf(raw);
    this.ledger.set(txid, { raw, tx, height });
    this.order.push(txid);
    for (const input of tx.inputs) this.spentBy.set(`${input.txid}:${input.index}`, txid);
    return txid;
  }

  /**
   * Pays `to` (an address, or a locking bytecode) `value` satoshis as output 0
   * of a new confirmed transaction with a dummy input; returns its id.
   */
  fund(to, value, { height = this.tip } = {}) {
    const tx = {
      version: 2,
      inputs: [{ txid: hex(randomBytes(32)), index: 0, unlocking: Uint8Array.of(0x51), sequence: 0xffffffff }],
      outputs: [{ value: BigInt(value), locking: typeof to === 'string' ? lockingOfAddress(to) : to, token: null }],
      locktime: 0,
    };
    return this.#add(encodeTransaction(tx), tx, height);
  }

  /** Confirms every unconfirmed transaction in the next block. */
  mine() {
    this.tip += 1;
    if (!this.blockTimes.has(this.tip)) this.blockTimes.set(this.tip, Math.floor(Date.now() / 1000));
    for (const entry of this.ledger.values()) if (entry.height <= 0) entry.height = this.tip;
  }
}

/** The P2SH locking bytecode of the mint covenant for an owner's compressed key (hex). */
export function mintCovenantLocking(ownerPublicKeyHex) {
  const ownerLocking = [0x76, 0xa9, 0x14, ...hash160(fromHex(ownerPublicKeyHex)), 0x88, 0xac];
  const script = Uint8Array.from([...COVENANT_HEAD, ...ownerLocking, ...COVENANT_TAIL]);
  return Uint8Array.from([0xa9, 0x14, ...hash160(script), 0x87]);
}

export { hash160, fromHex, hex as toHex, concat };
