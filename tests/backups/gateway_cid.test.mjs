// The stand-in backend checks every body an IPFS gateway sends against the
// CID it asked for. The CIDs here come from the IPFS project's own importer,
// with the parameters `ipfs add` and Pinata use (256 KiB chunks, balanced
// tree; CIDv1 with raw leaves, CIDv0 with UnixFS leaves), and a fake gateway
// serves each body. A body that matches gets past the check (and is then
// found not to be a backup); one that does not is refused as not the content.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// The web folder's packages; they are published as ES modules only.
const modules = new URL('../../web/node_modules/', import.meta.url);
const { importer } = await import(new URL('ipfs-unixfs-importer/dist/src/index.js', modules));
const { CID } = await import(new URL('multiformats/dist/src/cid.js', modules));
const { create } = await import(new URL('multiformats/dist/src/hashes/digest.js', modules));

const EXECUTABLE = process.env.ZORVS_BACKEND_EXECUTABLE;
const CHUNK = 262144;
const NOT_A_BACKUP = 'The CID does not name a Zorvs backup';

function body(size, seed) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + seed * 7 + (i >> 11)) & 0xff;
  return bytes;
}

async function cidOf(bytes, cidVersion) {
  const options = { cidVersion, rawLeaves: cidVersion === 1, reduceSingleLeafToSelf: true };
  let last;
  const blocks = { put: async (cid) => cid };
  for await (const entry of importer([{ content: bytes }], blocks, options)) last = entry;
  return last.cid.toString();
}

let gateway;
let backend;
let home;
const served = new Map();
const streamed = new Map();

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'zorvs-cid-'));
  gateway = http.createServer((req, res) => {
    const endless = streamed.get(req.url.replace(/^\/ipfs\//, ''));
    if (endless) { endless(res); return; }
    const bytes = served.get(req.url.replace(/^\/ipfs\//, ''));
    if (!bytes) { res.writeHead(404); res.end('not found'); return; }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(Buffer.from(bytes));
  });
  await new Promise((resolve) => gateway.listen(0, '127.0.0.1', resolve));
  const child = spawn(EXECUTABLE, ['server'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'),
      ZORVS_BACKEND_IPFS_GATEWAY: `http://127.0.0.1:${gateway.address().port}` },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  let serial = 0;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    const pending = waiting.get(message.id);
    if (!pending || message.stream !== undefined) return;
    waiting.delete(message.id);
    pending('error' in message ? { error: message.error } : { result: message.result });
  });
  backend = {
    child,
    call(command, args, secrets) {
      const id = `r${++serial}`;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        child.stdin.write(JSON.stringify({ id, command, args, secrets }) + '\n');
      });
    },
  };
});

after(async () => {
  backend.child.stdin.end(JSON.stringify({ id: 'bye', command: 'shutdown' }) + '\n');
  await new Promise((resolve) => backend.child.once('exit', resolve));
  await new Promise((resolve) => gateway.close(resolve));
  rmSync(home, { recursive: true, force: true });
});

function restoreFrom(cid) {
  return backend.call('import-account-backup-ipfs', ['_restore', cid], { import_password: 'pw' });
}

function failure(reply) {
  return reply.error ?? reply.result?.error ?? JSON.stringify(reply.result);
}

const cases = [
  { name: 'one chunk, CIDv1 raw', size: 1000, version: 1 },
  { name: 'exactly one chunk, CIDv1 raw', size: CHUNK, version: 1 },
  { name: 'two chunks, CIDv1 dag-pb over raw leaves', size: CHUNK + 1, version: 1 },
  { name: 'one chunk, CIDv0', size: 5000, version: 0 },
  { name: 'three chunks, CIDv0', size: 3 * CHUNK - 17, version: 0 },
  { name: 'two levels of links, CIDv1', size: 175 * CHUNK + 3, version: 1 },
];

test('bodies that are their CID pass the check, the same CID over other bytes is refused', async () => {
  for (const [index, item] of cases.entries()) {
    const bytes = body(item.size, index);
    const cid = await cidOf(bytes, item.version);
    served.set(cid, bytes);
    const genuine = await restoreFrom(cid);
    assert.match(failure(genuine), new RegExp(NOT_A_BACKUP), `${item.name} (${cid})`);

    const other = bytes.slice();
    other[other.length - 1] ^= 1;
    served.set(cid, other);
    const tampered = await restoreFrom(cid);
    assert.match(failure(tampered), /is not the content its CID names/, `${item.name} (${cid})`);
  }
});

test('a CID of another hash function is refused rather than trusted', async () => {
  // blake2b-256 (0xb220) over raw bytes
  const cid = CID.createV1(0x55, create(0xb220, new Uint8Array(32).fill(7))).toString();
  served.set(cid, body(10, 1));
  assert.match(failure(await restoreFrom(cid)), /hash function this program cannot check/);
});

// The peak resident memory of a process so far, in bytes.
function peakMemory(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.match(/(\d+)/)[1]) * 1024;
}

// 2 GiB, sent without being held: one MiB buffer written again and again as
// the connection drains, with or without announcing its length.
function twoGigabytes(announce) {
  const total = 2 * 1024 ** 3;
  const piece = Buffer.alloc(1024 * 1024, 0x5a);
  return (res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream',
      ...(announce ? { 'Content-Length': String(total) } : {}) });
    let sent = 0;
    const pump = () => {
      while (sent < total) {
        sent += piece.length;
        if (!res.write(piece)) { res.once('drain', pump); return; }
      }
      res.end();
    };
    res.on('close', () => { sent = total; });
    pump();
  };
}

test('a 2 GiB gateway body is refused at the size bound without being held in memory', async () => {
  const BOUND = 128 * 1024 * 1024;
  for (const announce of [false, true]) {
    const cid = await cidOf(body(100, 9), 1);
    streamed.set(cid, twoGigabytes(announce));
    const started = Date.now();
    const reply = await restoreFrom(cid);
    streamed.delete(cid);
    assert.match(failure(reply), /larger than/);
    const peak = peakMemory(backend.child.pid);
    console.log(`gateway body of 2 GiB (${announce ? 'length announced' : 'chunked'}): refused after ` +
      `${Date.now() - started} ms, backend peak memory ${(peak / 2 ** 20).toFixed(1)} MiB (bound ${BOUND / 2 ** 20} MiB)`);
    assert.ok(peak < BOUND, `peak memory ${peak} bytes`);
  }
  // Nothing of the refused body stays on disk.
  const leftovers = readdirSync(join(home, 'data', 'zorvs'), { recursive: true }).filter((name) => /fetch-/.test(name));
  assert.deepEqual(leftovers, []);
});
