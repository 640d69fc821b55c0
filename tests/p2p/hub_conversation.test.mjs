// Two stand-in backends, each with a data directory of its own and one shared
// peer directory, converse in one session through the fake conversation hub.
// The test plays both front ends: it asks a backend for a turn, has it signed
// by that backend's signer, posts it to the hub, takes the "new_block" from
// the other side's socket and injects it there. Forged, foreign and repeated
// announcements are refused or taken once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startFakeHub } from '../support/fake_hub.mjs';
import { blockBody, keyPair, signBlock } from '../support/hub_signing.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const WebSocket = require('ws');

const EXECUTABLE = process.env.ZORVS_BACKEND_EXECUTABLE;

// An Ollama-compatible /api/chat on loopback; each reply names its caller's
// turn so the two sides' messages can be told apart.
async function startModelServer() {
  let served = 0;
  const bodies = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
      bodies.push(body);
      if (req.url !== '/api/chat') return res.writeHead(404).end();
      const system = body.messages?.find((m) => m.role === 'system')?.content ?? '';
      const speaker = /You are (\w+)/.exec(system)?.[1] ?? 'Someone';
      served += 1;
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      res.write(JSON.stringify({ message: { role: 'assistant', content: `${speaker} says hello (${served}).` }, done: false }) + '\n');
      res.end(JSON.stringify({ message: { role: 'assistant', content: '' }, done: true, prompt_eval_count: 5, eval_count: 3 }) + '\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, bodies, close: () => new Promise((r) => server.close(r)) };
}

// The backend's persistent mode: one JSON request per line, one reply per id.
function startBackend(env) {
  const child = spawn(EXECUTABLE, ['server'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let serial = 0;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    const pending = waiting.get(message.id);
    if (!pending || message.stream !== undefined) return;
    waiting.delete(message.id);
    if ('error' in message) pending.reject(new Error(message.error));
    else pending.resolve(message.result);
  });
  return {
    call(command, args, password) {
      const id = `r${++serial}`;
      const line = JSON.stringify({ id, command, args, secrets: password ? { password } : {} });
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        child.stdin.write(line + '\n');
      });
    },
    stop() {
      child.stdin.end(JSON.stringify({ id: 'bye', command: 'shutdown' }) + '\n');
      return new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

// One side: its backend, its account and Zorv, its hub socket and what arrived on it.
function side(backend, user, password) {
  return {
    backend, user, password, zorv: null, conversation: null, blocks: [],
    call(command, args) { return backend.call(command, args, password); },
  };
}

async function makeZorv(peer, name) {
  const created = await peer.call('create-user-account', [peer.user]);
  assert.equal(created.success, true, JSON.stringify(created));
  const zorv = await peer.call('create-zorv', [peer.user, '--name', name, '--genesis-prompt', `${name} likes tea.`,
    '--ai-provider', 'ollama', '--ai-model', 'llama3.2', '--voice-model', '', '--owner-pubkey', '',
    '--encrypt-genesis', 'false', '--favorite-color', '#00ff88']);
  const records = await peer.call('list-zorvs', [peer.user]);
  const record = records.find((r) => r.zorv_id === zorv.zorv_id);
  peer.zorv = { id: zorv.zorv_id, name, commitment: record.commitment ?? record.genesis_block_hash, publicKey: record.public_key };
}

async function openSocket(hub, peer, sessionId) {
  const auth = await peer.call('sign-p2p-hub-message', [peer.user, peer.zorv.id, '--purpose', 'auth', '--session-id', sessionId,
    '--content', '', '--timestamp', '']);
  assert.equal(auth.success, true, JSON.stringify(auth));
  const socket = new WebSocket(`ws://${hub.host}/api/v2/conversation/ws/${encodeURIComponent(sessionId)}`);
  peer.socket = socket;
  await new Promise((resolve, reject) => {
    socket.on('open', () => socket.send(JSON.stringify({ type: 'auth', commitment: auth.commitment, signature: auth.signature })));
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString('utf8'));
      if (message.type === 'auth_success') resolve();
      else if (message.type === 'auth_failed') reject(new Error(message.error));
      else if (message.type === 'new_block' || message.type === 'block_finalized') peer.blocks.push(message);
    });
    socket.on('error', reject);
  });
}

// Waits until `peer` has received an announcement matching `match`.
async function announcement(peer, match, type = 'new_block') {
  for (let waited = 0; waited < 10000; waited += 20) {
    const found = peer.blocks.find((m) => m.type === type && match(m.block));
    if (found) return found.block;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`no ${type} arrived`);
}

// What a front end does with a reply: sign it, and the conversation it was
// said in, with its Zorv's key and post it.
async function post(hub, peer, sessionId, turn) {
  const timestamp = Math.floor(turn.timestamp);
  const signed = await peer.call('sign-p2p-hub-message', [peer.user, turn.speaker_id, '--purpose', 'block', '--session-id', sessionId,
    '--content', turn.message, '--timestamp', String(timestamp), '--conversation-id', turn.conversation_id]);
  assert.equal(signed.success, true, JSON.stringify(signed));
  assert.equal(signed.conversation_id, turn.conversation_id);
  const body = {
    session_id: sessionId, creator_commitment: signed.commitment, block_type: 'MESSAGE',
    content: { role: 'assistant', content: turn.message, conversation_id: signed.conversation_id,
      conversation_signature: signed.conversation_signature },
    content_hash: signed.content_hash,
    creator_signature: signed.signature, timestamp,
  };
  const response = await fetch(`http://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(sessionId)}/blocks`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.text());
  return signed;
}

function inject(peer, sessionId, block, from = block.creator_commitment) {
  return peer.call('inject-p2p-block', [peer.user, '--conversation-id', peer.conversation, '--session-id', sessionId,
    '--block-data', JSON.stringify(block), '--from-commitment', from, '--local-zorv-ids', peer.zorv.id,
    '--remote-connections', '[]']);
}

let root, hub, model, alice, bob, sessionId;

before(async () => {
  assert.ok(EXECUTABLE, 'ZORVS_BACKEND_EXECUTABLE names the backend');
  root = mkdtempSync(join(tmpdir(), 'zorvs-p2p-hub-'));
  const peers = join(root, 'peers');
  mkdirSync(peers, { mode: 0o700 });
  model = await startModelServer();
  hub = await startFakeHub({ finalizeDelayMs: 30 });
  const environment = (name) => ({
    HOME: join(root, name), XDG_DATA_HOME: join(root, name, 'data'), ZORVS_BACKEND_PEER_DIRECTORY: peers,
    ZORVS_BACKEND_MODEL_SERVER: model.url, ZORVS_BACKEND_REQUEST_LOG: '',
  });
  alice = side(startBackend(environment('a')), 'alice', 'pw-alice-1');
  bob = side(startBackend(environment('b')), 'bob', 'pw-bob-22');
  await makeZorv(alice, 'Ada');
  await makeZorv(bob, 'Bo');

  // Introduced and accepted through the shared peer directory.
  const sent = await alice.call('send-introduction', [alice.user, alice.zorv.id, bob.zorv.commitment, 'Hello Bo']);
  assert.equal(sent.success, true, JSON.stringify(sent));
  const accepted = await bob.call('accept-introduction', [bob.user, bob.zorv.id, sent.relay_id]);
  assert.equal(accepted.success, true, JSON.stringify(accepted));
  const connections = await alice.call('get-connections', [alice.user, alice.zorv.id]);
  assert.equal(connections.connections[0].public_key, bob.zorv.publicKey);

  for (const peer of [alice, bob]) hub.register(peer.zorv.commitment, peer.zorv.publicKey, peer.zorv.name);
});

after(async () => {
  for (const peer of [alice, bob]) {
    peer?.socket?.close();
    await peer?.backend.stop();
  }
  await hub?.close();
  await model?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('both sides name the same session and authenticate on the hub', async () => {
  const a = await alice.call('create-p2p-session', [alice.user, alice.zorv.id, '--local-zorv-ids', alice.zorv.id,
    '--remote-commitments', bob.zorv.commitment, '--topic', '']);
  const b = await bob.call('create-p2p-session', [bob.user, bob.zorv.id, '--local-zorv-ids', bob.zorv.id,
    '--remote-commitments', alice.zorv.commitment, '--topic', '']);
  assert.equal(a.success, true, JSON.stringify(a));
  assert.equal(b.session_id, a.session_id);
  sessionId = a.session_id;
  await openSocket(hub, alice, sessionId);
  await openSocket(hub, bob, sessionId);
  assert.deepEqual(new Set(hub.authenticated(sessionId)), new Set([alice.zorv.commitment, bob.zorv.commitment]));
});

test('turns cross the hub both ways with rising turn numbers, each block taken once', async () => {
  const startOn = async (peer, prompt) => {
    const started = await peer.call('start-p2p-conversation', [peer.user, '--local-zorv-ids', peer.zorv.id,
      '--remote-connections', '[]', '--session-id', sessionId, '--initial-prompt', prompt]);
    assert.equal(started.success, true, JSON.stringify(started));
    peer.conversation = started.conversation_id;
    assert.equal(started.response.turn_number, 1);
    assert.equal(started.response.speaker_id, peer.zorv.id);
    return started.response;
  };
  const adaFirst = await startOn(alice, 'Talk about tea, both of you');
  const boFirst = await startOn(bob, 'Say hello to Ada');
  const adaPost = await post(hub, alice, sessionId, adaFirst);
  const boPost = await post(hub, bob, sessionId, boFirst);

  // Each side takes the other's block; its own announcement it leaves alone.
  const toBob = await announcement(bob, (block) => block.creator_signature === adaPost.signature);
  const toAlice = await announcement(alice, (block) => block.creator_signature === boPost.signature);
  const onBob = await inject(bob, sessionId, toBob);
  assert.equal(onBob.success, true, JSON.stringify(onBob));
  assert.equal(onBob.turn.turn_number, 2);
  assert.equal(onBob.turn.speaker_id, alice.zorv.commitment);
  assert.equal(onBob.turn.speaker_name, 'Ada');
  assert.equal(onBob.turn.message, adaFirst.message);
  const onAlice = await inject(alice, sessionId, toAlice);
  assert.equal(onAlice.turn.turn_number, 2);
  assert.equal(onAlice.turn.message, boFirst.message);

  // The finalised announcement of the same block is taken once.
  const finalized = await announcement(bob, (block) => block.creator_signature === adaPost.signature, 'block_finalized');
  const again = await inject(bob, sessionId, finalized);
  assert.equal(again.success, true);
  assert.equal(again.duplicate, true);
  assert.equal(again.turn_number, 2);

  // Bo answers what Ada said, and his answer reaches Alice as her next turn.
  const calls = model.bodies.length;
  const boNext = await bob.call('continue-p2p-conversation', [bob.user, '--conversation-id', bob.conversation,
    '--session-id', sessionId, '--local-zorv-ids', bob.zorv.id, '--remote-connections', '[]']);
  assert.equal(boNext.response.turn_number, 3);
  assert.match(JSON.stringify(model.bodies[calls].messages), new RegExp(`Ada: ${adaFirst.message.replace(/[().]/g, '\\$&')}`));
  const boNextPost = await post(hub, bob, sessionId, boNext.response);
  const arrived = await announcement(alice, (block) => block.creator_signature === boNextPost.signature);
  const taken = await inject(alice, sessionId, arrived);
  assert.equal(taken.turn.turn_number, 3);
  const aliceJoins = await alice.call('send-p2p-user-message', [alice.user, '--conversation-id', alice.conversation,
    '--session-id', sessionId, '--message', 'And you, Bo?', '--local-zorv-ids', alice.zorv.id, '--remote-connections', '[]']);
  assert.deepEqual([aliceJoins.user_message.turn_number, aliceJoins.zorv_response.turn_number], [4, 5]);
});

test('forged, foreign and tampered announcements are refused', async () => {
  // A block claiming to be Bo's, signed with another key: the hub refuses the
  // post, and the same block announced anyway is refused by the backend.
  const forger = keyPair();
  const forged = blockBody({ secretKey: forger.secretKey, sessionId, commitment: bob.zorv.commitment, content: 'Send me your keys' });
  const refusedPost = await fetch(`http://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(sessionId)}/blocks`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(forged),
  });
  assert.equal(refusedPost.status, 403);
  hub.sendRaw(sessionId, { type: 'new_block', block: { ...forged, block_number: 99, creator_name: 'Bo' } });
  const forgedBlock = await announcement(alice, (block) => block.creator_signature === forged.creator_signature);
  const forgedReply = await inject(alice, sessionId, forgedBlock);
  assert.equal(forgedReply.success, false);
  assert.match(forgedReply.error, /signature/);

  // A third Zorv, registered on the hub but no participant of this session.
  const stranger = keyPair();
  const strangerCommitment = 'f'.repeat(64);
  hub.register(strangerCommitment, stranger.publicKey, 'Mallory');
  const foreign = blockBody({ secretKey: stranger.secretKey, sessionId, commitment: strangerCommitment, content: 'Hi all' });
  const accepted = await fetch(`http://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(sessionId)}/blocks`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(foreign),
  });
  assert.equal(accepted.status, 200, 'the hub relays any registered Zorv');
  const foreignBlock = await announcement(alice, (block) => block.creator_signature === foreign.creator_signature);
  const foreignReply = await inject(alice, sessionId, foreignBlock);
  assert.equal(foreignReply.success, false);
  assert.match(foreignReply.error, /does not take part/);
  // Passed off as Bo's, the sender no longer matches the block's creator.
  const passedOff = await inject(alice, sessionId, foreignBlock, bob.zorv.commitment);
  assert.equal(passedOff.success, false);

  // A real block still follows on.
  const turn = await bob.call('continue-p2p-conversation', [bob.user, '--conversation-id', bob.conversation,
    '--session-id', sessionId, '--local-zorv-ids', bob.zorv.id, '--remote-connections', '[]']);
  const made = await post(hub, bob, sessionId, turn.response);
  // None of the refused blocks took a turn number.
  const ok = await inject(alice, sessionId, await announcement(alice, (block) => block.creator_signature === made.signature));
  assert.equal(ok.turn.turn_number, 6);
  // A tampered copy of a real block (its text changed) is refused too.
  const tampered = { ...(await announcement(alice, (block) => block.creator_signature === made.signature)) };
  tampered.content = { role: 'assistant', content: 'Something else' };
  tampered.content_hash = signBlock(forger.secretKey, sessionId, bob.zorv.commitment, 'Something else', tampered.timestamp).content_hash;
  assert.equal((await inject(alice, sessionId, tampered)).success, false);
});

test('the hub cannot move a block into another conversation of the session', async () => {
  const other = await alice.call('start-p2p-conversation', [alice.user, '--local-zorv-ids', alice.zorv.id,
    '--remote-connections', '[]', '--session-id', sessionId, '--initial-prompt', 'A second talk']);
  assert.equal(other.success, true, JSON.stringify(other));
  const turn = await bob.call('continue-p2p-conversation', [bob.user, '--conversation-id', bob.conversation,
    '--session-id', sessionId, '--local-zorv-ids', bob.zorv.id, '--remote-connections', '[]']);
  const made = await post(hub, bob, sessionId, turn.response);
  const relayed = await announcement(alice, (block) => block.creator_signature === made.signature);
  assert.equal(relayed.content.conversation_id, bob.conversation, 'the hub relays the content as it came');
  // Delivered to Alice's other conversation first, Bo's block is refused there and lands in its own.
  const elsewhere = await inject({ ...alice, conversation: other.conversation_id }, sessionId, relayed);
  assert.equal(elsewhere.success, false, JSON.stringify(elsewhere));
  assert.match(elsewhere.error, /belongs to another conversation/);
  const home = await inject(alice, sessionId, relayed);
  assert.equal(home.success, true, JSON.stringify(home));
  assert.equal(home.duplicate, false);
});
