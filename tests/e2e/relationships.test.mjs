import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Driver, startDisplay, freshHome, text, pageHas, button, click, invokeIn, invokePaced, signInAs, windowShot,
} from './harness.mjs';

const ALICE = { user: 'alice_rel', password: 'alice pass 22', zorv: 'Amity' };
const BOB = { user: 'bob_rel', password: 'bob pass 22', zorv: 'Bramble' };
const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const exists = (xpath) => `!!document.evaluate(${text(xpath)}, document, null, 9, null).singleNodeValue`;

// Minting needs a wallet and the chain; the fixture stands in for a minted
// token: the roster sees each Zorv with a token category and its genesis hash
// as its commitment, which is what the backend addresses it by.
const MINTED_FIXTURE = `
  const handler = window.webkit.messageHandlers.zorvs;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => post(message).then((reply) => {
    if (JSON.parse(message).cmd !== 'list_zorvs') return reply;
    const parsed = JSON.parse(reply);
    if (!parsed.ok || !Array.isArray(parsed.value)) return reply;
    parsed.value = parsed.value.map((z) => ({ ...z, commitment: z.commitment || z.genesis_block_hash, nft_category_id: z.nft_category_id || 'e2e-category' }));
    return JSON.stringify(parsed);
  });`;

async function createAccount(driver, who) {
  assert.equal((await invokePaced(driver, 'create_user_account', { userId: who.user, password: who.password })).success, true);
  return invokePaced(driver, 'create_zorv', {
    userId: who.user, name: who.zorv, genesisPrompt: 'Makes friends carefully.', aiProvider: 'ollama', aiModel: 'llama3.2',
    voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: who.password, encryptGenesis: false, favoriteColor: '#44aaff',
    generateAvatar: true,
  });
}

async function startApp(driver) {
  await driver.newSession();
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
}

async function endApp(driver) {
  await driver.request('DELETE', driver.s(''));
  driver.session = null;
}

test('relationships: an introduction between two accounts accepted, the connection and chart seen, a clearance set', async () => {
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'relationships' });
  try {
    // Both accounts on this machine; Bob signs in once so that his Zorv is listed as present.
    await startApp(driver);
    await createAccount(driver, ALICE);
    const bramble = await createAccount(driver, BOB);
    await signInAs(driver, BOB.user, BOB.password);
    const bobRoster = await invokeIn(driver, 'list_zorvs', { userId: BOB.user, password: BOB.password });
    const brambleCommitment = bobRoster[0].commitment || bobRoster[0].genesis_block_hash;
    assert.ok(brambleCommitment, 'the Zorv has a commitment');
    await endApp(driver);

    // Alice's Zorv introduces itself to Bob's.
    await startApp(driver);
    await signInAs(driver, ALICE.user, ALICE.password);
    const aliceRoster = await invokeIn(driver, 'list_zorvs', { userId: ALICE.user, password: ALICE.password });
    const amity = aliceRoster[0];
    const written = await invokeIn(driver, 'generate_introduction', {
      userId: ALICE.user, zorvId: amity.zorv_id, toCommitment: brambleCommitment, toName: BOB.zorv, toDescription: '', password: ALICE.password,
    });
    // No model answers here: the backend says so instead of passing a template off as written.
    assert.equal(written.success, false, JSON.stringify(written));
    const message = `Hello ${BOB.zorv}, I am ${amity.name}. I would like to connect.`;
    const sent = await invokeIn(driver, 'send_introduction', {
      userId: ALICE.user, zorvId: amity.zorv_id, toCommitment: brambleCommitment, message, password: ALICE.password,
    });
    assert.equal(sent.success, true, JSON.stringify(sent));
    await endApp(driver);

    // Bob accepts it in the connect view.
    await startApp(driver);
    await driver.execute(MINTED_FIXTURE);
    await signInAs(driver, BOB.user, BOB.password);
    await click(driver, tab('Relationships'));
    await click(driver, rosterCard(BOB.zorv));
    await driver.waitFor(pageHas(`${BOB.zorv}'s`), { what: 'the Zorv selected' });
    await click(driver, button('🔗 Connect'));
    await click(driver, `//button[starts-with(normalize-space(), "Pending (")]`);
    await driver.waitFor(exists(button('Pending (1)')), { timeout: 40000, what: 'one pending introduction' });
    await driver.waitFor(pageHas(ALICE.zorv), { what: 'the sender named' });
    await windowShot(driver, x.display, 'relationships-1-pending');
    await click(driver, button('Accept'));
    await driver.waitFor(exists(button('Connections (1)')) + ` && ${exists(button('Pending (0)'))}`, { timeout: 40000, what: 'connected' });
    await click(driver, button('Connections (1)'));
    await driver.waitFor(pageHas('Connected '), { what: 'the connection listed' });
    await windowShot(driver, x.display, 'relationships-2-connection');

    // Both sides hold the connection and a relationship with the other.
    const bobConnections = await invokeIn(driver, 'get_connections', { userId: BOB.user, zorvId: bramble.zorv_id });
    assert.deepEqual(bobConnections.connections.map((c) => c.name), [ALICE.zorv]);
    const bobSide = await invokeIn(driver, 'get_zorv_relationships', { userId: BOB.user, zorvId: bramble.zorv_id, password: BOB.password });
    const toAmity = bobSide.relationships.find((r) => r.entity_id === bobConnections.connections[0].commitment);
    assert.ok(toAmity, 'a relationship with the accepted Zorv');

    // The grid shows it with its chart; a clearance profile is set from its menu.
    // The tab does not reload relationships after an accept; selecting the Zorv again does.
    await click(driver, button('📋 Grid'));
    await click(driver, rosterCard(BOB.zorv));
    await driver.waitFor(pageHas('Select a Zorv'), { what: 'the selection cleared' });
    await click(driver, rosterCard(BOB.zorv));
    const card = `//button[@aria-expanded][.//span[contains(normalize-space(), ${text(ALICE.zorv)})]]`;
    await click(driver, card, { timeout: 20000 });
    await click(driver, button('Show Detailed Metrics▼'));
    await driver.waitFor(`!!document.querySelector('[data-testid=trust-radar] svg')`, { timeout: 20000, what: 'the trust radar' });
    await windowShot(driver, x.display, 'relationships-3-chart');
    await click(driver, `//button[@aria-haspopup="menu"]`);
    await click(driver, `//button[@role="menuitem"][.//span[normalize-space()="Standard"]]`);
    await driver.waitFor(exists(`//button[@aria-haspopup="menu"][.//span[normalize-space()="Standard"]]`), { what: 'the new profile shown' });
    const after = await invokeIn(driver, 'get_zorv_relationships', { userId: BOB.user, zorvId: bramble.zorv_id, password: BOB.password });
    assert.equal(after.relationships.find((r) => r.entity_id === toAmity.entity_id).clearance_profile, 'social');
    await windowShot(driver, x.display, 'relationships-4-clearance');
    await click(driver, button('🌐 Network'));
    await driver.waitFor(`document.querySelectorAll('.react-flow__node').length === 3`, { timeout: 20000, what: 'the network drawn' });
    await driver.waitFor(pageHas('Network Stats') + ' && ' + pageHas('Relationships: 2'), { what: 'the network stats' });
    await windowShot(driver, x.display, 'relationships-5-network');
    await endApp(driver);

    // Alice's side has the connection too.
    await startApp(driver);
    await signInAs(driver, ALICE.user, ALICE.password);
    const aliceConnections = await invokeIn(driver, 'get_connections', { userId: ALICE.user, zorvId: amity.zorv_id });
    assert.deepEqual(aliceConnections.connections.map((c) => c.name), [BOB.zorv]);
    const aliceSide = await invokeIn(driver, 'get_zorv_relationships', { userId: ALICE.user, zorvId: amity.zorv_id, password: ALICE.password });
    assert.ok(aliceSide.relationships.some((r) => r.entity_id === brambleCommitment), 'a relationship with the accepting Zorv');
  } finally {
    await driver.close();
    x.stop();
  }
});
