// A conversation hub on loopback speaking the real protocol: a WebSocket per
// session that must authenticate, signed block posts, and the fan-out of each
// accepted block as "new_block" and then "block_finalized". It verifies every
// signature against the keys its starter registers, as a real hub would
// against its directory.
import http from 'node:http';
import https from 'node:https';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { authMessage, blockMessage, contentHash, verifyText } from './hub_signing.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

const SOCKET_PATH = /^\/api\/v2\/conversation\/ws\/([^/?#]+)$/;
const POST_PATH = /^\/api\/v2\/conversation\/sessions\/([^/?#]+)\/blocks$/;
const MAX_BODY = 1 << 20;
const HEX64 = /^[0-9a-f]{64}$/;

const decode = (segment) => { try { return decodeURIComponent(segment); } catch { return null; } };
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export async function startFakeHub({ tls = null, finalizeDelayMs = 50, registrationEndpoint = false } = {}) {
  const registry = new Map();           // commitment -> { publicKey, name }
  const sessions = new Map();           // session id -> Set of { socket, commitment, authenticated }
  const blockNumbers = new Map();       // session id -> last block number
  const posts = [];
  const timers = new Set();
  let holding = false;
  let held = [];

  const peersOf = (sessionId) => {
    if (!sessions.has(sessionId)) sessions.set(sessionId, new Set());
    return sessions.get(sessionId);
  };
  const send = (peer, message) => { if (peer.socket.readyState === 1) peer.socket.send(JSON.stringify(message)); };
  const fanOut = (sessionId, message) => { for (const peer of peersOf(sessionId)) if (peer.authenticated) send(peer, message); };

  function answerAuth(peer, sessionId, message) {
    const { commitment, signature } = message;
    const known = typeof commitment === 'string' ? registry.get(commitment) : undefined;
    let error = null;
    if (typeof commitment !== 'string' || typeof signature !== 'string') error = 'Missing commitment or signature';
    else if (!known) error = 'Unknown commitment';
    else if (!verifyText(known.publicKey, authMessage(sessionId, commitment), signature)) error = 'Invalid signature';
    if (error) return send(peer, { type: 'auth_failed', error });
    peer.authenticated = true;
    peer.commitment = commitment;
    send(peer, { type: 'auth_success' });
  }

  function accept(sessionId, body) {
    if (!isObject(body)) return [400, 'Body must be a JSON object'];
    if (body.session_id !== sessionId) return [400, 'session_id does not match the path'];
    const known = typeof body.creator_commitment === 'string' ? registry.get(body.creator_commitment) : undefined;
    if (!known) return [403, 'Unknown creator_commitment'];
    if (!isObject(body.content) || typeof body.content.content !== 'string') return [400, 'content.content must be a string'];
    if (typeof body.content_hash !== 'string' || !HEX64.test(body.content_hash) || body.content_hash !== contentHash(body.content.content)) {
      return [400, 'content_hash does not match the content'];
    }
    if (!Number.isSafeInteger(body.timestamp) || body.timestamp < 0) return [400, 'timestamp must be a non-negative integer'];
    const signed = blockMessage(sessionId, body.creator_commitment, body.content_hash, String(body.timestamp));
    if (!verifyText(known.publicKey, signed, body.creator_signature)) return [403, 'Invalid creator_signature'];
    const number = (blockNumbers.get(sessionId) ?? 0) + 1;
    blockNumbers.set(sessionId, number);
    const block = { ...body, block_number: number, creator_name: known.name };
    fanOut(sessionId, { type: 'new_block', block });
    const timer = setTimeout(() => { timers.delete(timer); fanOut(sessionId, { type: 'block_finalized', block }); }, finalizeDelayMs);
    timers.add(timer);
    return [200, null, number];
  }

  const reply = (res, status, value) => res.writeHead(status, {
    'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*',
  }).end(JSON.stringify(value));

  function readBody(req, res, then) {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) { reply(res, 413, { success: false, error: 'Body too large' }); req.destroy(); return; }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (size > MAX_BODY) return;
      let body;
      try { body = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { return reply(res, 400, { success: false, error: 'Body is not JSON' }); }
      then(body);
    });
  }

  function handle(req, res) {
    const path = (req.url ?? '').split('?')[0];
    // The page posts from its own origin with a JSON body: the browser asks first.
    if (req.method === 'OPTIONS') {
      return res.writeHead(204, {
        'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'POST, OPTIONS',
        'Access-Control-Allow-Headers': 'Content-Type', 'Access-Control-Max-Age': '600',
      }).end();
    }
    const posted = POST_PATH.exec(path);
    if (req.method === 'POST' && posted) {
      const sessionId = decode(posted[1]);
      return readBody(req, res, (body) => {
        const [status, error, number] = sessionId === null ? [400, 'Bad session id'] : accept(sessionId, body);
        posts.push({ sessionId, body, status });
        if (status === 200) reply(res, 200, { success: true, block_number: number });
        else reply(res, status, { success: false, error });
      });
    }
    if (req.method === 'POST' && path === '/__test/register' && registrationEndpoint) {
      return readBody(req, res, (body) => {
        if (!isObject(body) || typeof body.commitment !== 'string' || typeof body.public_key !== 'string' || !HEX64.test(body.public_key)) {
          return reply(res, 400, { success: false, error: 'commitment and a 64-digit hex public_key are required' });
        }
        register(body.commitment, body.public_key, typeof body.name === 'string' ? body.name : '');
        reply(res, 200, { success: true });
      });
    }
    reply(res, 404, { success: false, error: 'Not found' });
  }

  function register(commitment, publicKeyHex, name) {
    registry.set(String(commitment), { publicKey: String(publicKeyHex).toLowerCase(), name: String(name ?? '') });
  }

  const server = tls ? https.createServer({ cert: tls.cert, key: tls.key }, handle) : http.createServer(handle);
  const sockets = new WebSocketServer({ noServer: true, maxPayload: MAX_BODY });
  server.on('upgrade', (req, socket, head) => {
    const match = SOCKET_PATH.exec((req.url ?? '').split('?')[0]);
    const sessionId = match && decode(match[1]);
    if (sessionId === null || sessionId === undefined) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      const peer = { socket: ws, commitment: null, authenticated: false };
      peersOf(sessionId).add(peer);
      ws.on('close', () => peersOf(sessionId).delete(peer));
      ws.on('error', () => {});
      ws.on('message', (data) => {
        let message;
        try { message = JSON.parse(data.toString('utf8')); } catch { return; }
        if (!isObject(message) || message.type !== 'auth') return;
        if (holding) held.push(() => answerAuth(peer, sessionId, message));
        else answerAuth(peer, sessionId, message);
      });
    });
  });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(0, '127.0.0.1', resolve); });
  const { port } = server.address();

  return {
    host: `127.0.0.1:${port}`,
    port,
    register,
    posts,
    authenticated: (sessionId) => [...peersOf(sessionId)].filter((p) => p.authenticated).map((p) => p.commitment),
    sendRaw(sessionId, message, { all = false } = {}) {
      for (const peer of peersOf(sessionId)) if (all || peer.authenticated) send(peer, message);
    },
    holdAuth(flag) {
      holding = !!flag;
      if (!holding) { const release = held; held = []; for (const answer of release) answer(); }
    },
    async close() {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      for (const client of sockets.clients) client.terminate();
      sockets.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// node tests/support/fake_hub.mjs [--cert FILE --key FILE] [--finalize-delay MS]
// prints {"host":...} and takes registrations at POST /__test/register.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const option = (name) => { const at = process.argv.indexOf(name); return at > 0 ? process.argv[at + 1] : undefined; };
  const cert = option('--cert');
  const key = option('--key');
  if (!!cert !== !!key) {
    process.stderr.write('--cert and --key go together\n');
    process.exit(2);
  }
  const tls = cert ? { cert: readFileSync(cert, 'utf8'), key: readFileSync(key, 'utf8') } : null;
  const delay = option('--finalize-delay');
  const hub = await startFakeHub({ tls, finalizeDelayMs: delay === undefined ? 50 : Number(delay), registrationEndpoint: true });
  process.stdout.write(JSON.stringify({ host: hub.host, port: hub.port, tls: !!tls }) + '\n');
  const stop = () => hub.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
