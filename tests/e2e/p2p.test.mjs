// Two people on one machine, each with their own account and Zorv, connected
// through an introduction; their Zorvs then talk in one peer session relayed by
// a conversation hub on loopback over TLS, each window showing the other's turns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, sleep, text, pageHas, button, click, type, invokeIn, signInAs, startChatModelServer,
  placeWindow, windowShotAt, screenshotDisplay, invokePaced,
} from './harness.mjs';
import { loopbackCertificate } from './tls.mjs';
import { startFakeHub } from '../support/fake_hub.mjs';
import { blockBody, keyPair } from '../support/hub_signing.mjs';

const SIDES = [
  { user: 'alice_p2p', password: 'alice pass 31', zorv: 'Amity', color: '#44aaff', opening: 'Hello Bramble, shall we plan a garden?' },
  { user: 'bob_p2p', password: 'bob pass 31', zorv: 'Bramble', color: '#ff8844', opening: 'Hello Amity, I would love to talk gardens.' },
];
const WIDTH = 1400;

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const PANEL = '//div[@data-testid="chat-p2p"]';
const panelText = `(document.querySelector('[data-testid=chat-p2p]')?.innerText ?? '')`;
const inPanel = (s) => `${panelText}.includes(${text(s)})`;
const exists = (xpath) => `!!document.evaluate(${text(xpath)}, document, null, 9, null).singleNodeValue`;
// Each side's model numbers its replies; the numbers of the replies shown under `name` in a window.
const said = (name, n) => `${name} here, turn ${n}.`;
const turnsOf = (name) => `[...document.querySelectorAll('[data-testid=chat-p2p] [data-testid=p2p-message]')]
  .filter((m) => m.querySelector('span.text-sm.font-medium')?.textContent === ${text(name)})
  .map((m) => Number(/${name} here, turn (\\d+)\\./.exec(m.innerText)?.[1]))`;

async function createAccount(driver, who) {
  const account = await invokePaced(driver, 'create_user_account', { userId: who.user, password: who.password });
  assert.equal(account.success, true, JSON.stringify(account));
  const zorv = await invokePaced(driver, 'create_zorv', {
    userId: who.user, name: who.zorv, genesisPrompt: `${who.zorv} likes to talk about gardens.`, aiProvider: 'ollama', aiModel: 'llama3.2',
    voiceModel: '', ownerPubkey: '', password: who.password, encryptGenesis: false, favoriteColor: who.color,
    avatarFile: null, generateAvatar: false, avatarStyle: null,
  });
  assert.ok(zorv.zorv_id, JSON.stringify(zorv));
}

const hubFailures = (side) => side.driver.output().split('\n')
  .filter((l) => /Failed to (submit block to hub|inject remote block)|auth failed/.test(l));

// The panel's text once it has stopped changing for a few seconds.
async function settledPanel(side, { quiet = 3000, timeout = 60000 } = {}) {
  let last = await side.driver.execute(`return ${panelText}`);
  for (const deadline = Date.now() + timeout; Date.now() < deadline;) {
    await sleep(quiet);
    const now = await side.driver.execute(`return ${panelText}`);
    if (now === last) return now;
    last = now;
  }
  throw new Error(`${side.zorv}'s conversation kept changing after the pause`);
}

async function shoot(sides, display, moment) {
  for (const side of sides) await windowShotAt(side.driver, display, `p2p-${moment}-${side.zorv.toLowerCase()}`).catch(() => {});
  screenshotDisplay(display, `p2p-${moment}-both`);
}

test('two instances converse through the hub: connected Zorvs exchange turns both ways, then both pause', async () => {
  const certificate = loopbackCertificate();
  const hub = await startFakeHub({ tls: certificate });
  const peerDirectory = mkdtempSync(join(tmpdir(), 'zorvs-peers-'));
  const x = await startDisplay({ monitors: [[WIDTH * 2, 950]] });
  const sides = [];
  try {
    for (const [index, who] of SIDES.entries()) {
      let turn = 0;
      const model = await startChatModelServer({ reply: () => said(who.zorv, ++turn) });
      const home = freshHome({
        ZORVS_BACKEND_MODEL_SERVER: model.url, ZORVS_BACKEND_PEER_DIRECTORY: peerDirectory, ...certificate.env,
      });
      const driver = await Driver.start({ display: x.display, env: home.env, logName: `p2p-${who.zorv.toLowerCase()}` });
      const side = { ...who, driver, model };
      sides.push(side);
      await driver.newSession();
      await placeWindow(driver, index * WIDTH, 0);
      await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: `${who.user}'s login screen` });
      await createAccount(driver, who);
      await signInAs(driver, who.user, who.password);
      [side.record] = await invokeIn(driver, 'list_zorvs', { userId: who.user, password: who.password });
      side.commitment = side.record.commitment ?? side.record.genesis_block_hash;
      assert.ok(side.commitment, `${who.zorv} has a commitment`);
      assert.match(String(side.record.public_key), /^[0-9a-f]{64}$/, `${who.zorv}'s record carries its public key`);
    }
    const [alice, bob] = sides;

    // Amity introduces itself to Bramble through the shared peer directory; Bob accepts.
    const sent = await invokeIn(alice.driver, 'send_introduction', {
      userId: alice.user, zorvId: alice.record.zorv_id, toCommitment: bob.commitment,
      message: 'Hello from Amity, a gardener.', password: alice.password,
    });
    assert.equal(sent.success, true, JSON.stringify(sent));
    const pending = await invokeIn(bob.driver, 'get_pending_introductions', { userId: bob.user, zorvId: bob.record.zorv_id, password: bob.password });
    assert.equal(pending.pending?.length, 1, JSON.stringify(pending));
    const accepted = await invokeIn(bob.driver, 'accept_introduction', {
      userId: bob.user, zorvId: bob.record.zorv_id, relayId: pending.pending[0].relay_id, password: bob.password,
    });
    assert.equal(accepted.success, true, JSON.stringify(accepted));
    for (const [side, other] of [[alice, bob], [bob, alice]]) {
      const { connections } = await invokeIn(side.driver, 'get_connections', { userId: side.user, zorvId: side.record.zorv_id });
      assert.deepEqual(connections.map((c) => [c.commitment, c.name]), [[other.commitment, other.zorv]], `${side.zorv}'s connections`);
    }

    // The hub knows both Zorvs; both pages are pointed at it.
    for (const side of sides) {
      hub.register(side.commitment, side.record.public_key, side.zorv);
      const configured = await side.driver.execute(`return window.__zorvsTestHub.configure({ hubHost: ${text(hub.host)} })`);
      assert.equal(configured.hubHost, hub.host);
    }

    // In each window: the Zorv in the Chat tab's peer mode, the other invited, an opening message.
    for (const [side, other] of [[alice, bob], [bob, alice]]) {
      const { driver } = side;
      await click(driver, tab('Chat'));
      await click(driver, rosterCard(side.zorv));
      await click(driver, button('P2P Network'));
      const invite = `${PANEL}//button[starts-with(normalize-space(), ${text(other.zorv)})]`;
      await click(driver, invite, { timeout: 20000 });
      await driver.waitFor(exists(`${PANEL}//button[normalize-space()=${text(`${other.zorv} ✓`)}]`), { what: `${other.zorv} invited` });
      const input = `${PANEL}//input[starts-with(@placeholder, "Start a group conversation with")]`;
      await type(driver, input, side.opening);
      await windowShotAt(driver, x.display, `p2p-1-invited-${side.zorv.toLowerCase()}`);
      await click(driver, `${PANEL}//button[normalize-space()="Start Conversation"]`);
      await driver.waitFor(inPanel(said(side.zorv, 1)), { timeout: 60000, what: `${side.zorv}'s first turn` });
    }
    await shoot(sides, x.display, '2-started');

    // Each window shows turns spoken by the other instance's Zorv, each once.
    for (const [side, other] of [[alice, bob], [bob, alice]]) {
      await side.driver.waitFor(`${turnsOf(other.zorv)}.length >= 2`, { timeout: 90000, what: `${other.zorv}'s turns in ${side.zorv}'s window` });
    }
    await shoot(sides, x.display, '3-exchanged');

    for (const side of sides) await click(side.driver, `${PANEL}//button[@title="Pause Conversation"]`);
    for (const side of sides) {
      await side.driver.waitFor(exists(`${PANEL}//button[@title="Resume Conversation"]`) + ` && ${inPanel('Conversation paused')}`,
        { what: `${side.zorv}'s conversation paused` });
    }
    // A turn already asked for still lands and a reply being typed out finishes;
    // after that nothing new is spoken on either side.
    const settled = await Promise.all(sides.map((side) => settledPanel(side)));
    await sleep(4000);
    const later = await Promise.all(sides.map((s) => s.driver.execute(`return ${panelText}`)));
    assert.deepEqual(later, settled, 'no turns after both paused');

    for (const side of sides) assert.deepEqual(hubFailures(side), [], `${side.zorv}'s page logged no hub failure`);

    // Blocks the hub relays that must not be shown: Bramble's name with another key,
    // a Zorv no one invited, another session's, and a genuine block announced again.
    const sessionId = hub.posts[0].sessionId;
    const mallory = keyPair();
    const stranger = keyPair();
    hub.register('5e'.repeat(32), stranger.publicKey, 'Stranger');
    const genuine = hub.posts.find((p) => p.body.creator_commitment === bob.commitment).body;
    // Every post names, signed, the conversation its page said it in: one a side.
    for (const { body } of hub.posts) {
      assert.match(String(body.content.conversation_id), /^[0-9a-f]{32}$/);
      assert.match(String(body.content.conversation_signature), /^[0-9a-f]{128}$/);
    }
    assert.equal(new Set(hub.posts.map(({ body }) => `${body.creator_commitment} ${body.content.conversation_id}`)).size, 2);
    const relayed = (body, name) => ({ ...body, block_number: 999, creator_name: name });
    const unwanted = [
      relayed(blockBody({ secretKey: mallory.secretKey, sessionId, commitment: bob.commitment, content: 'Forged words.' }), 'Bramble'),
      relayed(blockBody({ secretKey: stranger.secretKey, sessionId, commitment: '5e'.repeat(32), content: 'Uninvited words.' }), 'Stranger'),
      relayed(blockBody({ secretKey: mallory.secretKey, sessionId: 'another session', commitment: bob.commitment, content: 'Elsewhere words.' }), 'Bramble'),
      relayed(genuine, 'Bramble'),
    ];
    const before = await alice.driver.execute(`return ${turnsOf(bob.zorv)}`);
    for (const block of unwanted) {
      hub.sendRaw(sessionId, { type: 'new_block', block });
      hub.sendRaw(sessionId, { type: 'block_finalized', block });
    }
    await sleep(3000);
    for (const words of ['Forged words.', 'Uninvited words.', 'Elsewhere words.']) {
      assert.equal(await alice.driver.execute(`return ${inPanel(words)}`), false, `"${words}" not shown`);
    }
    assert.deepEqual(await alice.driver.execute(`return ${turnsOf(bob.zorv)}`), before, 'a block announced again is not shown again');
    // Only the forged one reached the backend, which refused it, once; Bob's page dropped them all.
    assert.deepEqual(hubFailures(alice).map((l) => l.replace(/^.*CONSOLE ERROR /, '')),
      ["Failed to inject remote block: The block's signature does not verify"]);
    assert.deepEqual(hubFailures(bob), []);
    await shoot(sides, x.display, '4-paused');

    // Each conversation opens with its own user's message as turn 0.
    for (const side of sides) {
      const first = await side.driver.execute(`const list = document.querySelector('[data-testid=chat-p2p] [data-testid=p2p-message-list]');
        list.scrollTop = 0;
        return list.querySelector('[data-testid=p2p-message]')?.innerText ?? ''`);
      assert.deepEqual(first.split('\n').map((l) => l.trim()).filter(Boolean), ['You', side.opening, 'Turn 0'], `${side.zorv}'s first turn`);
    }
    await sleep(500);
    await shoot(sides, x.display, '5-opening');

    for (const [side, other] of [[alice, bob], [bob, alice]]) {
      for (const name of [side.zorv, other.zorv]) {
        const numbers = await side.driver.execute(`return ${turnsOf(name)}`);
        assert.equal(new Set(numbers).size, numbers.length, `each of ${name}'s turns shown once in ${side.zorv}'s window: ${numbers}`);
      }
    }
    // One session on the hub, both Zorvs authenticated on it, every post accepted.
    const sessions = new Set(hub.posts.map((p) => p.sessionId));
    assert.deepEqual([...sessions], [sessionId]);
    assert.deepEqual(hub.authenticated(sessionId).sort(), sides.map((s) => s.commitment).sort());
    assert.deepEqual(hub.posts.filter((p) => p.status !== 200), [], 'every block accepted');
    assert.deepEqual([...new Set(hub.posts.map((p) => p.body.creator_commitment))].sort(), sides.map((s) => s.commitment).sort());
  } catch (error) {
    await shoot(sides, x.display, 'failure');
    throw error;
  } finally {
    for (const side of sides) {
      await side.driver.close();
      side.model.server.close();
    }
    await hub.close();
    x.stop();
  }
});
