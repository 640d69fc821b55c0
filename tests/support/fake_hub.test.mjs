// The fake hub is only worth testing against if it refuses what a real hub
// would: these cases prove its verification, not just its plumbing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { startFakeHub } from './fake_hub.mjs';
import { blockBody, contentHash, keyPair, signAuth, signBlock } from './hub_signing.mjs';
import { loopbackCertificate } from '../e2e/tls.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const WebSocket = require('ws');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SESSION = 'session/with spaces?';
const ALICE = { ...keyPair(), commitment: 'a1'.repeat(32), name: 'Amity' };
const BOB = { ...keyPair(), commitment: 'b2'.repeat(32), name: 'Bramble' };
const MALLORY = { ...keyPair(), commitment: 'c3'.repeat(32), name: 'Mallory' };

async function until(condition, what, timeout = 3000) {
  for (const deadline = Date.now() + timeout; Date.now() < deadline; await sleep(10)) if (condition()) return;
  throw new Error(`timed out waiting for ${what}`);
}

function connect(hub, sessionId, { scheme = 'ws', ca } = {}) {
  const socket = new WebSocket(`${scheme}://${hub.host}/api/v2/conversation/ws/${encodeURIComponent(sessionId)}`, ca ? { ca } : {});
  const received = [];
  socket.on('message', (data) => received.push(JSON.parse(data.toString())));
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve({ socket, received, auth: (message) => socket.send(JSON.stringify({ type: 'auth', ...message })) }));
    socket.once('error', reject);
  });
}

async function authenticated(hub, who, sessionId = SESSION, options) {
  const client = await connect(hub, sessionId, options);
  client.auth({ commitment: who.commitment, signature: signAuth(who.secretKey, sessionId, who.commitment) });
  await until(() => client.received.length > 0, 'the auth answer');
  assert.deepEqual(client.received.shift(), { type: 'auth_success' });
  return client;
}

const post = (hub, body, sessionId = SESSION, scheme = 'http') =>
  fetch(`${scheme}://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(sessionId)}/blocks`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }).then(async (res) => ({ status: res.status, json: await res.json() }));

async function withHub(options, body) {
  const hub = await startFakeHub(options);
  for (const who of [ALICE, BOB]) hub.register(who.commitment, who.publicKey, who.name);
  try { await body(hub); } finally { await hub.close(); }
}

test('a signed post fans out to the authenticated sockets of its session, twice, numbered per session', () => withHub({}, async (hub) => {
  const alice = await authenticated(hub, ALICE);
  const bob = await authenticated(hub, BOB);
  const stranger = await connect(hub, SESSION);            // connected, never authenticated
  const elsewhere = await authenticated(hub, BOB, 'another session');
  assert.deepEqual(hub.authenticated(SESSION).sort(), [ALICE.commitment, BOB.commitment].sort());

  const body = blockBody({ secretKey: ALICE.secretKey, sessionId: SESSION, commitment: ALICE.commitment, content: 'Hello, Bramble — ünïcode.' });
  assert.deepEqual(await post(hub, body), { status: 200, json: { success: true, block_number: 1 } });
  await until(() => bob.received.length === 2 && alice.received.length === 2, 'both announcements');
  const block = { ...body, block_number: 1, creator_name: 'Amity' };
  for (const client of [alice, bob]) assert.deepEqual(client.received, [{ type: 'new_block', block }, { type: 'block_finalized', block }]);

  const second = blockBody({ secretKey: BOB.secretKey, sessionId: SESSION, commitment: BOB.commitment, content: 'Hi.' });
  assert.equal((await post(hub, second)).json.block_number, 2);
  const other = blockBody({ secretKey: BOB.secretKey, sessionId: 'another session', commitment: BOB.commitment, content: 'Elsewhere.' });
  assert.equal((await post(hub, other, 'another session')).json.block_number, 1, 'numbers are per session');
  await until(() => elsewhere.received.length === 2, 'the other session\'s announcements');
  assert.equal(elsewhere.received[0].block.session_id, 'another session');
  await sleep(100);
  assert.deepEqual(stranger.received, [], 'nothing reaches a socket that has not authenticated');
  assert.deepEqual(hub.posts.map((p) => [p.sessionId, p.status]), [[SESSION, 200], [SESSION, 200], ['another session', 200]]);
  for (const client of [alice, bob, stranger, elsewhere]) client.socket.close();
}));

test('forged, foreign and altered posts are refused and announced to no one', () => withHub({}, async (hub) => {
  hub.register(MALLORY.commitment, MALLORY.publicKey, MALLORY.name);
  const bob = await authenticated(hub, BOB);
  const good = () => blockBody({ secretKey: ALICE.secretKey, sessionId: SESSION, commitment: ALICE.commitment, content: 'Genuine.', timestamp: 1700000000 });
  const cases = [
    ['signed by another key in Alice\'s name', { ...good(), creator_signature: signBlock(MALLORY.secretKey, SESSION, ALICE.commitment, 'Genuine.', 1700000000).signature }, 403],
    ['an unregistered sender', blockBody({ secretKey: ALICE.secretKey, sessionId: SESSION, commitment: 'dd'.repeat(32), content: 'Hi.' }), 403],
    ['content changed after signing', (() => { const b = good(); b.content = { role: 'assistant', content: 'Forged.' }; b.content_hash = contentHash('Forged.'); return b; })(), 403],
    ['a hash that is not the content\'s', { ...good(), content_hash: contentHash('something else') }, 400],
    ['a timestamp changed after signing', { ...good(), timestamp: 1700000001 }, 403],
    ['a timestamp given as text', { ...good(), timestamp: '1700000000' }, 400],
    ['a body for another session', { ...good(), session_id: 'another session' }, 400],
    ['no signature', (() => { const b = good(); delete b.creator_signature; return b; })(), 403],
  ];
  for (const [what, body, status] of cases) {
    const answer = await post(hub, body);
    assert.equal(answer.status, status, what);
    assert.equal(answer.json.success, false, what);
    assert.equal(typeof answer.json.error, 'string', what);
  }
  const raw = await fetch(`http://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(SESSION)}/blocks`, { method: 'POST', body: '{not json' });
  assert.equal(raw.status, 400);
  await sleep(100);
  assert.deepEqual(bob.received, []);
  assert.equal((await post(hub, good())).json.block_number, 1, 'refused posts take no number');
  bob.socket.close();
}));

test('authentication is refused for a wrong key, another session\'s signature or an unknown Zorv, and can be held', () => withHub({}, async (hub) => {
  const cases = [
    ['signed with another key', { commitment: ALICE.commitment, signature: signAuth(BOB.secretKey, SESSION, ALICE.commitment) }],
    ['signed for another session', { commitment: ALICE.commitment, signature: signAuth(ALICE.secretKey, 'other', ALICE.commitment) }],
    ['an unknown commitment', { commitment: MALLORY.commitment, signature: signAuth(MALLORY.secretKey, SESSION, MALLORY.commitment) }],
    ['no commitment', {}],
  ];
  for (const [what, message] of cases) {
    const client = await connect(hub, SESSION);
    client.auth(message);
    await until(() => client.received.length > 0, what);
    assert.equal(client.received[0].type, 'auth_failed', what);
    assert.equal(typeof client.received[0].error, 'string', what);
    client.socket.close();
  }
  assert.deepEqual(hub.authenticated(SESSION), [], 'no one authenticated');

  hub.holdAuth(true);
  const late = await connect(hub, SESSION);
  late.auth({ commitment: BOB.commitment, signature: signAuth(BOB.secretKey, SESSION, BOB.commitment) });
  await sleep(100);
  assert.deepEqual(late.received, [], 'no answer while held');
  hub.sendRaw(SESSION, { type: 'new_block', block: { session_id: SESSION } }, { all: true });
  await until(() => late.received.length === 1, 'a raw message to every socket');
  hub.holdAuth(false);
  await until(() => late.received.length === 2, 'the released answer');
  assert.deepEqual(late.received[1], { type: 'auth_success' });
  late.socket.close();
}));

test('over TLS the same paths work with the loopback certificate', async () => {
  const certificate = loopbackCertificate();
  await withHub({ tls: certificate }, async (hub) => {
    const bob = await authenticated(hub, BOB, SESSION, { scheme: 'wss', ca: certificate.cert });
    const body = blockBody({ secretKey: ALICE.secretKey, sessionId: SESSION, commitment: ALICE.commitment, content: 'Over TLS.' });
    const https = await import('node:https');
    const status = await new Promise((resolve, reject) => {
      const req = https.request(`https://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(SESSION)}/blocks`,
        { method: 'POST', ca: certificate.cert, headers: { 'Content-Type': 'application/json' } }, (res) => { res.resume(); resolve(res.statusCode); });
      req.on('error', reject);
      req.end(JSON.stringify(body));
    });
    assert.equal(status, 200);
    await until(() => bob.received.length === 2, 'both announcements');
    bob.socket.close();
  });
});

test('the command-line hub prints its host and takes registrations over HTTP', async () => {
  const child = spawn(process.execPath, [fileURLToPath(new URL('./fake_hub.mjs', import.meta.url)), '--finalize-delay', '10'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const line = await new Promise((resolve) => { let out = ''; child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.split('\n')[0]); }); });
    const { host } = JSON.parse(line);
    assert.match(host, /^127\.0\.0\.1:\d+$/);
    const hub = { host };
    const register = (body) => fetch(`http://${host}/__test/register`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.status);
    assert.equal(await register({ commitment: ALICE.commitment, public_key: 'not hex', name: 'Amity' }), 400);
    const body = blockBody({ secretKey: ALICE.secretKey, sessionId: SESSION, commitment: ALICE.commitment, content: 'Hello.' });
    assert.equal((await post(hub, body)).status, 403, 'unknown before registration');
    assert.equal(await register({ commitment: ALICE.commitment, public_key: ALICE.publicKey, name: 'Amity' }), 200);
    assert.equal((await post(hub, body)).status, 200);
  } finally {
    child.kill('SIGTERM');
  }
});
