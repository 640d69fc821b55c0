import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ARTIFACTS, Driver, startDisplay, freshHome, text, pageHas, button, byPlaceholder, click, type, invokeIn, element,
  mainLayoutShown, answerFileDialog, sleep,
  windowShot, signInAs,
} from './harness.mjs';
import { startFakePinata } from './support/fake_pinata.mjs';

const USER = 'dash_user';
const PASSWORD = 'dashboard pass 42';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'd');
const dialogShown = `!!document.querySelector('[role=dialog][aria-label="Create New Zorv"]')`;
const stepTitle = `document.querySelector('[role=dialog][aria-label="Create New Zorv"] h3')?.textContent`;
const cardOf = (name) => `//div[@data-sortable-id][.//h3[normalize-space()=${text(name)}]]`;
// Which face a card shows: every face stays in the page, only the current one is live.
const faceOf = (name, face) =>
  `document.evaluate(${text(`//div[@data-testid="zorv-card"][.//h3[normalize-space()=${text(name)}]]`)}, document, null, 9, null).singleNodeValue?.dataset.face === ${text(String(face))}`;
const order = `[...document.querySelectorAll('[data-sortable-id]')].map((e) => e.querySelector('h3')?.textContent)`;


async function next(driver, title) {
  await click(driver, button('Next'));
  await driver.waitFor(`${stepTitle} === ${text(title)}`, { what: `step "${title}"` });
}

async function signIn(driver) {
  await signInAs(driver, USER, PASSWORD);
  await driver.waitFor(`!!document.querySelector('[data-testid=zorv-count]')`, { what: 'Dashboard' });
}

// A reload ends the session (the master password lives in memory only): sign in again.
async function reloadAndSignIn(driver) {
  await driver.request('POST', driver.s('/refresh'), {});
  await signIn(driver);
}

// A press, a walk in small steps and a release, as a hand would drag.
async function drag(driver, fromXpath, toXpath) {
  const rect = (xpath) => driver.execute(`const r = document.evaluate(${text(xpath)}, document, null, 9, null)
      .singleNodeValue.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  const from = await rect(fromXpath);
  const to = await rect(toXpath);
  const moves = [];
  for (let k = 1; k <= 12; k++) {
    moves.push({ type: 'pointerMove', duration: 30, x: Math.round(from.x + ((to.x - from.x) * k) / 12), y: Math.round(from.y + ((to.y - from.y) * k) / 12) });
  }
  await driver.request('POST', driver.s('/actions'), {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, x: Math.round(from.x), y: Math.round(from.y) },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: 100 },
        ...moves,
        { type: 'pause', duration: 200 },
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await driver.request('DELETE', driver.s('/actions'));
}

test('the Dashboard: create with an avatar, edit, flip, reorder, reset and delete', async () => {
  const pinata = await startFakePinata(PINATA_JWT);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  const pictures = mkdtempSync(join(tmpdir(), 'zorvs-pictures-'));
  const picture = join(pictures, 'athena.png');
  // A picture with a face-like centre, so the round crop shows on the card.
  execFileSync('convert', ['-size', '600x400', 'gradient:#224488-#88ccff', '-fill', '#ffcc66', '-draw', 'circle 300,200 300,80', picture]);
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'dashboard' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    const account = await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
    assert.equal(account.success, true, JSON.stringify(account));
    const saved = await invokeIn(driver, 'save_api_key', { userId: USER, provider: 'pinata_jwt', apiKey: PINATA_JWT, password: PASSWORD });
    assert.notEqual(saved?.success, false, JSON.stringify(saved));
    // A first Zorv made directly, so that there are two cards to reorder.
    const hermes = await invokeIn(driver, 'create_zorv', {
      userId: USER, name: 'Hermes', genesisPrompt: 'Carries messages.', aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: 'kokoro:am_adam', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#00ff88',
      generateAvatar: true,
    });
    assert.equal(hermes.name, 'Hermes', JSON.stringify(hermes));
    await signIn(driver);
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '1 of 1 zorvs'`, { what: 'one Zorv' });
    await windowShot(driver, x.display, 'dashboard-1-signed-in');

    // The creation dialog, with an avatar picked in the desktop's file dialog and cropped round.
    await click(driver, button('+ New Zorv'));
    await driver.waitFor(dialogShown, { what: 'creation dialog' });
    await type(driver, byPlaceholder('e.g., Athena, Hermes, Apollo...'), 'Athena');
    await type(driver, `//textarea[@placeholder=${text("Describe your Zorv's purpose, personality, and expertise...")}]`,
      'Keeps the household accounts in order.');
    await next(driver, 'AI Configuration');
    await next(driver, 'Voice & Blockchain Configuration');
    await next(driver, 'Appearance');
    await type(driver, byPlaceholder('#00ff88'), '#ff66aa');
    await click(driver, `//button[contains(normalize-space(), 'Upload Avatar Image')]`);
    await answerFileDialog(x.display, 'Select Avatar Image', picture);
    await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Crop Avatar"]')`, { what: 'crop dialog' });
    await sleep(300);
    await windowShot(driver, x.display, 'dashboard-2-crop');
    await click(driver, button('Apply Crop'));
    await driver.waitFor(pageHas('Avatar Selected'), { timeout: 20000, what: 'avatar selected' });
    await windowShot(driver, x.display, 'dashboard-3-avatar-selected');
    await next(driver, 'Confirm & Create');
    await click(driver, button('Create Zorv'));
    await driver.waitFor(pageHas('Zorv Created!'), { timeout: 90000, what: 'success view' });
    // The success view shows the picture the new Zorv keeps, not the upload in the app's own folders.
    await driver.waitFor(`(() => { const img = document.querySelector('[role=dialog] img[alt="Athena avatar"]');
      return !!img && img.complete && img.naturalWidth > 0; })()`, { timeout: 20000, what: "Athena's picture in the success view" });
    await windowShot(driver, x.display, 'dashboard-4-created');
    await click(driver, button('Done'));
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '2 of 2 zorvs'`, { timeout: 60000, what: 'two Zorvs' });

    // The new card shows the cropped picture, loaded.
    await driver.waitFor(`(() => { const img = document.evaluate(${text(cardOf('Athena') + '//img[@alt]')}, document, null, 9, null).singleNodeValue;
      return !!img && img.complete && img.naturalWidth > 0; })()`, { timeout: 20000, what: "Athena's avatar loaded" });
    let roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    const athena = roster.find((z) => z.name === 'Athena');
    assert.ok(athena.avatar_file || athena.avatar_local_path, JSON.stringify(athena));
    await windowShot(driver, x.display, 'dashboard-5-two-cards');

    // The avatar to IPFS: the reply names the CID under which the pinning service holds the very file.
    const uploaded = await invokeIn(driver, 'upload_avatar_to_ipfs', { userId: USER, zorvId: athena.zorv_id, password: PASSWORD });
    assert.equal(uploaded.success, true, JSON.stringify(uploaded));
    const pinnedAvatar = pinata.pins.find((pin) => pin.cid === uploaded.avatar_ipfs_cid);
    assert.ok(pinnedAvatar, `no pin under ${uploaded.avatar_ipfs_cid}`);
    assert.ok(pinnedAvatar.bytes.equals(readFileSync(athena.avatar_local_path)), 'the pinned file is the avatar');
    assert.equal(uploaded.ipfs_gateway_url, `${pinata.url}/ipfs/${uploaded.avatar_ipfs_cid}`);

    // Colour and main model, edited in place on Athena's card.
    await click(driver, `${cardOf('Athena')}//button[@title="Edit color"]`);
    await type(driver, `${cardOf('Athena')}//input[@aria-label="Color"]`, '#3366ff');
    await click(driver, `${cardOf('Athena')}//div[@aria-label="Color editor"]//button[@aria-label="Save"]`);
    await driver.waitFor(`document.evaluate(${text(cardOf('Athena'))}, document, null, 9, null).singleNodeValue.innerText.includes('#3366ff')`, { what: 'colour saved' });
    await click(driver, `${cardOf('Athena')}//button[@title="Edit model"]`);
    await click(driver, `${cardOf('Athena')}//ul[@aria-label="Provider"]//*[@role="option"][contains(normalize-space(), "OpenAI")]`);
    const modelOption = `${cardOf('Athena')}//ul[@aria-label="Model"]//*[@role="option"]`;
    await driver.waitFor(`!!document.evaluate(${text(modelOption)}, document, null, 9, null).singleNodeValue`, { what: 'OpenAI models' });
    await windowShot(driver, x.display, 'dashboard-6-model-editor');
    await click(driver, modelOption);
    await click(driver, `${cardOf('Athena')}//div[@aria-label="Main model editor"]//button[@aria-label="Save"]`);
    await driver.waitFor(`!document.evaluate(${text(cardOf('Athena') + '//div[@aria-label="Main model editor"]')}, document, null, 9, null).singleNodeValue`, { what: 'model saved' });
    roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    const edited = roster.find((z) => z.name === 'Athena');
    assert.equal(edited.favorite_color, '#3366ff');
    const newModel = edited.ai_model;
    assert.notEqual(newModel, athena.ai_model, 'the model changed');

    // Both survive a reload.
    await reloadAndSignIn(driver);
    await driver.waitFor(`document.evaluate(${text(cardOf('Athena'))}, document, null, 9, null).singleNodeValue?.innerText.includes('#3366ff')`, { what: 'colour after reload' });
    roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    assert.equal(roster.find((z) => z.name === 'Athena').ai_model, newModel);
    await windowShot(driver, x.display, 'dashboard-7-after-reload');

    // The flip to the chain-data face and on round to the front.
    await click(driver, `${cardOf('Athena')}//div[@title="Click to flip • Drag to reorder"]`);
    await driver.waitFor(faceOf('Athena', 1), { what: 'chain-data face' });
    await sleep(500);  // the fade between faces
    assert.ok(await driver.execute(`return document.evaluate(${text(cardOf('Athena'))}, document, null, 9, null).singleNodeValue.innerText.includes('Avatar:')`),
      'the chain face shows the avatar pinned on IPFS');
    await windowShot(driver, x.display, 'dashboard-8-chain-face');
    await click(driver, `${cardOf('Athena')}//button[@aria-label="Flip"]`);
    await driver.waitFor(faceOf('Athena', 2), { what: 'visualizer face' });
    await sleep(500);
    // A setting saved from the card's visualizer face says so on screen.
    await click(driver, `${cardOf('Athena')}//button[normalize-space()="💾 Save Settings"]`);
    await driver.waitFor(pageHas('Settings Saved'), { timeout: 20000, what: 'the saved toast' });
    await windowShot(driver, x.display, 'dashboard-8b-settings-saved');
    await click(driver, `${cardOf('Athena')}//button[@aria-label="Flip to front"]`);
    await driver.waitFor(faceOf('Athena', 0), { what: 'front face again' });
    await sleep(500);

    // Reorder by dragging Athena onto Hermes; the order outlives a reload.
    assert.deepEqual(await driver.execute(`return ${order}`), ['Hermes', 'Athena']);
    await drag(driver, `${cardOf('Athena')}//div[@title="Click to flip • Drag to reorder"]`, `${cardOf('Hermes')}//div[@title="Click to flip • Drag to reorder"]`);
    await driver.waitFor(`JSON.stringify(${order}) === '["Athena","Hermes"]'`, { what: 'dragged order' });
    await windowShot(driver, x.display, 'dashboard-9-reordered');
    await reloadAndSignIn(driver);
    await driver.waitFor(`JSON.stringify(${order}) === '["Athena","Hermes"]'`, { what: 'order after reload' });

    // Reset Hermes, then delete him.
    await click(driver, `${cardOf('Hermes')}//button[normalize-space()="Reset"]`);
    await driver.waitFor(pageHas('Reset Hermes?'), { what: 'reset confirmation' });
    await windowShot(driver, x.display, 'dashboard-10-reset-confirm');
    await click(driver, button('Reset Zorv'));
    await driver.waitFor(`!${pageHas('Reset Hermes?')}`, { timeout: 60000, what: 'reset done' });
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '2 of 2 zorvs'`, { timeout: 60000, what: 'both Zorvs after the reset' });
    await click(driver, `${cardOf('Hermes')}//button[normalize-space()="Delete"]`);
    await driver.waitFor(pageHas('Delete Zorv?'), { what: 'delete confirmation' });
    await type(driver, byPlaceholder('Master password'), PASSWORD);
    await windowShot(driver, x.display, 'dashboard-11-delete-confirm');
    await click(driver, button('Delete Zorv'));
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '1 of 1 zorvs'`, { timeout: 60000, what: 'one Zorv left' });
    roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    assert.deepEqual(roster.map((z) => z.name), ['Athena']);
    await windowShot(driver, x.display, 'dashboard-12-after-delete');
  } catch (error) {
    await windowShot(driver, x.display, 'dashboard-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
    pinata.close();
  }
});
