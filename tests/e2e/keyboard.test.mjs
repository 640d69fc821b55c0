import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  Driver, startDisplay, freshHome, listWindows, text, pageHas, invokeIn, invokePaced, signInAs, windowShot,
  startChatModelServer, closeWindow,
} from './harness.mjs';

const USER = 'keys_user';
const PASSWORD = 'keys pass 53';
const REPLY = 'Heard you, and I keep it.';

const rosterCard = (name) => `[...document.querySelectorAll('aside[aria-label=Zorvs] [data-zorv-id]')].find((c) => [...c.querySelectorAll('div')].some((d) => d.innerText.trim() === ${text(name)}))`;
const focused = (expression) => `(document.activeElement === (${expression}))`;
const transcript = `[...document.querySelectorAll('[data-testid=chat-local] > [data-visible=true] [data-testid=chat-message]')].map((m) => m.innerText)`;
const activeLabel = `(document.activeElement?.getAttribute('aria-label') || document.activeElement?.title || document.activeElement?.innerText || document.activeElement?.tagName || '').slice(0, 60)`;

// ---- keys through the X server, as a keyboard gives them ---------------------

function appWindow(display) {
  const main = listWindows(display).find((w) => w.name === 'Zorvs' && w.width > 700);
  if (!main) throw new Error('no application window');
  return main.id;
}

// Counts the keys the page has seen to their end, so a press is waited on, not slept on.
const KEY_COUNTER = `if (!window.__keysDone) { window.__keysDone = 0; window.addEventListener('keyup', () => { window.__keysDone += 1; }, true); }
  return window.__keysDone;`;

async function press(driver, display, ...keys) {
  const env = { ...process.env, DISPLAY: display };
  execFileSync('xdotool', ['windowfocus', '--sync', appWindow(display)], { env });
  for (const key of keys) {
    const before = await driver.execute(KEY_COUNTER);
    execFileSync('xdotool', ['key', '--clearmodifiers', key], { env });
    await driver.waitFor(`window.__keysDone > ${before}`, { timeout: 10000, what: `the page to take ${key}` });
  }
}

async function typeText(driver, display, value, field) {
  const env = { ...process.env, DISPLAY: display };
  execFileSync('xdotool', ['windowfocus', '--sync', appWindow(display)], { env });
  execFileSync('xdotool', ['type', '--delay', '25', value], { env });
  await driver.waitFor(`(${field})?.value === ${text(value)}`, { what: `"${value}" typed` });
}

// Tab (or Shift+Tab) until the focus is where a user wants it; the order of the stops is the page's.
async function tabTo(driver, display, target, { back = false, limit = 120, what = target } = {}) {
  for (let i = 0; i < limit; i++) {
    if (await driver.execute(`return ${focused(target)}`)) return i;
    await press(driver, display, back ? 'shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${what}; the focus is on ${await driver.execute(`return ${activeLabel}`)}`);
}

async function createZorvs(driver, names) {
  const ids = {};
  for (const [name, color] of names) {
    const made = await invokePaced(driver, 'create_zorv', {
      userId: USER, name, genesisPrompt: `${name} answers briefly.`, aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: color, generateAvatar: true,
    });
    assert.ok(made.zorv_id, JSON.stringify(made));
    await invokeIn(driver, 'update_zorv_config', { userId: USER, zorvId: made.zorv_id, ttsEnabled: false, password: PASSWORD });
    ids[name] = made.zorv_id;
  }
  return ids;
}

test('keys alone: roster cards take Enter and Space, and Escape closes the exit question over an untouched chat', async () => {
  const fake = await startChatModelServer({ reply: () => REPLY });
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'keyboard-chat' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokePaced(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
    await createZorvs(driver, [['Echo', '#ff9900'], ['Nova', '#33ccff']]);
    await signInAs(driver, USER, PASSWORD);
    await driver.waitFor(`!!(${rosterCard('Nova')})`, { what: 'both cards in the roster' });

    // The Chat tab, then Echo's card reached with Tab and chosen with Enter.
    await driver.execute(`document.querySelector('nav[aria-label=Tabs] button')?.focus()`);
    await tabTo(driver, x.display, `[...document.querySelectorAll('nav[aria-label=Tabs] button')].find((b) => b.innerText.trim() === 'Chat')`, { what: 'the Chat tab' });
    await press(driver, x.display, 'Return');
    await driver.waitFor(`document.querySelector('nav[aria-label=Tabs] button[aria-current=page]')?.innerText.trim() === 'Chat'`, { what: 'the Chat tab shown' });
    const toEcho = await tabTo(driver, x.display, rosterCard('Echo'), { what: "Echo's card" });
    await windowShot(driver, x.display, 'keyboard-1-card-focused');
    await press(driver, x.display, 'Return');
    await driver.waitFor(pageHas('Start a conversation with Echo'), { what: "Echo's chat opened by Enter" });
    assert.equal(await driver.execute(`return (${rosterCard('Echo')}).getAttribute('aria-pressed')`), 'true');
    assert.ok(toEcho >= 1, 'the card was reached by Tab');

    // From Echo's card (the chat took the focus), Tab to Nova's and Space.
    await driver.execute(`(${rosterCard('Echo')}).focus()`);
    await tabTo(driver, x.display, rosterCard('Nova'), { what: "Nova's card" });
    await press(driver, x.display, 'space');
    await driver.waitFor(pageHas('Start a conversation with Nova'), { what: "Nova's chat opened by Space" });
    assert.equal(await driver.execute(`return (${rosterCard('Nova')}).getAttribute('aria-pressed')`), 'true');
    assert.equal(await driver.execute(`return (${rosterCard('Echo')}).getAttribute('aria-pressed')`), 'false', 'one card chosen at a time in the chat');
    await windowShot(driver, x.display, 'keyboard-2-space-selected');

    // Back to Echo with Shift+Tab and Enter, and a message typed and sent with Return.
    await driver.execute(`(${rosterCard('Nova')}).focus()`);
    await tabTo(driver, x.display, rosterCard('Echo'), { back: true, what: "Echo's card, backwards" });
    await press(driver, x.display, 'Return');
    await driver.waitFor(pageHas('Start a conversation with Echo'), { what: "Echo's chat again" });
    const input = `document.querySelector('input[placeholder="Message Echo..."]')`;
    await driver.waitFor(`${focused(input)} && !(${input}).disabled`, { timeout: 10000, what: 'the chat input focused' });
    await typeText(driver, x.display, 'Remember the lantern by the door.', input);
    await press(driver, x.display, 'Return');
    await driver.waitFor(`${transcript}.some((m) => m.includes(${text(REPLY)}))`, { timeout: 60000, what: 'the reply' });
    await driver.waitFor(`${focused(input)} && !(${input}).disabled`, { what: 'the input ready again' });
    const before = await driver.execute(`return ${transcript}`);
    assert.equal(before.length, 2, JSON.stringify(before));
    await windowShot(driver, x.display, 'keyboard-3-chat');

    // Closing the window asks about the session; Escape takes the question back and nothing else.
    closeWindow(x.display, appWindow(x.display));
    await driver.waitFor(pageHas('Save Your Conversation?'), { what: 'exit dialog' });
    await driver.waitFor(`document.activeElement?.getAttribute('role') === 'dialog'`, { timeout: 5000, what: 'the dialog has the focus' });
    await windowShot(driver, x.display, 'keyboard-4-exit-dialog');
    await press(driver, x.display, 'Escape');
    await driver.waitFor(`!${pageHas('Save Your Conversation?')}`, { what: 'exit dialog closed by Escape' });
    assert.deepEqual(await driver.execute(`return ${transcript}`), before, 'the transcript is as it was');
    await driver.waitFor(focused(input), { timeout: 5000, what: 'the focus back in the chat input' });
    assert.equal(await driver.execute(`return (${input}).value`), '');
    const session = await invokeIn(driver, 'check_sessions', { userId: USER, zorvId: await driver.execute(`return (${rosterCard('Echo')}).dataset.zorvId`) });
    assert.equal(session.has_session, true, `the session is neither anchored nor dropped: ${JSON.stringify(session)}`);
    assert.ok(listWindows(x.display).some((w) => w.name === 'Zorvs'), 'the application keeps running');
    await windowShot(driver, x.display, 'keyboard-5-after-escape');
  } catch (error) {
    await windowShot(driver, x.display, 'keyboard-chat-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }
});

test('keys alone: the creation wizard, the colour editor and the delete dialog; Escape cancels each', async () => {
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'keyboard-dashboard' });
  const dialog = `document.querySelector('[role=dialog][aria-label="Create New Zorv"]')`;
  const stepTitle = `${dialog}?.querySelector('h3')?.textContent`;
  const buttonIn = (scope, label) => `[...(${scope})?.querySelectorAll('button') ?? []].find((b) => b.innerText.trim() === ${text(label)})`;
  const card = `document.querySelector('[data-testid=zorv-card]')`;
  const deleteDialog = `document.querySelector('[role=dialog][aria-labelledby=delete-zorv-title]')`;
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokePaced(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
    await signInAs(driver, USER, PASSWORD);
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '0 of 0 zorvs'`, { what: 'empty Dashboard' });

    // The wizard opened from its button with Return; each step goes on with Return.
    await driver.execute(`document.querySelector('nav[aria-label=Tabs] button')?.focus()`);
    const createButton = buttonIn('document', '+ Create Your First Zorv');
    await tabTo(driver, x.display, createButton, { what: 'the create button' });
    await press(driver, x.display, 'Return');
    await driver.waitFor(`${stepTitle} === 'Basic Information'`, { what: 'step 1' });
    const nameField = `document.querySelector('input[placeholder="e.g., Athena, Hermes, Apollo..."]')`;
    const promptField = `document.querySelector('textarea[placeholder^="Describe your Zorv"]')`;
    await driver.waitFor(focused(nameField), { timeout: 5000, what: 'the name field focused' });

    // Escape on the second step cancels as Cancel does: the dialog goes, the focus is back on its button,
    // and the wizard opens again at its start with nothing kept.
    await typeText(driver, x.display, 'Draft', nameField);
    await press(driver, x.display, 'Tab');
    await typeText(driver, x.display, 'Left half made.', promptField);
    await press(driver, x.display, 'shift+Tab', 'Return');
    await driver.waitFor(`${stepTitle} === 'AI Configuration'`, { what: 'step 2 of the draft' });
    await windowShot(driver, x.display, 'keyboard-6a-wizard-before-escape');
    await press(driver, x.display, 'Escape');
    await driver.waitFor(`!${dialog}`, { what: 'the wizard closed by Escape' });
    await driver.waitFor(focused(createButton), { timeout: 5000, what: 'the focus back on the create button' });
    assert.equal(await driver.execute(`return document.querySelector('[data-testid=zorv-count]')?.textContent`), '0 of 0 zorvs');
    await windowShot(driver, x.display, 'keyboard-6b-wizard-escaped');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`${stepTitle} === 'Basic Information' && ${focused(nameField)}`, { timeout: 5000, what: 'step 1 again' });
    assert.equal(await driver.execute(`return (${nameField}).value`), '', 'the cancelled draft is not kept');

    await typeText(driver, x.display, 'Athena', nameField);
    await press(driver, x.display, 'Tab');
    assert.ok(await driver.execute(`return ${focused(promptField)}`), `Tab goes to the prompt, not to ${await driver.execute(`return ${activeLabel}`)}`);
    await typeText(driver, x.display, 'Keeps the household accounts in order.', promptField);
    await windowShot(driver, x.display, 'keyboard-6-wizard-basic');
    await press(driver, x.display, 'shift+Tab', 'Return');
    await driver.waitFor(`${stepTitle} === 'AI Configuration'`, { what: 'step 2 by Return in the name field' });
    await driver.waitFor(`${dialog}.contains(document.activeElement)`, { timeout: 5000, what: 'the step holds the focus' });
    await windowShot(driver, x.display, 'keyboard-7-wizard-ai');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`${stepTitle} === 'Voice & Blockchain Configuration'`, { what: 'step 3 by Return' });
    await windowShot(driver, x.display, 'keyboard-8-wizard-voice');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`${stepTitle} === 'Appearance'`, { what: 'step 4 by Return' });
    const colourField = `${dialog}.querySelector('input[placeholder="#00ff88"]')`;
    await tabTo(driver, x.display, colourField, { what: 'the colour field' });
    await press(driver, x.display, 'ctrl+a');
    await typeText(driver, x.display, '#ff66aa', colourField);
    await windowShot(driver, x.display, 'keyboard-9-wizard-appearance');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`${stepTitle} === 'Confirm & Create'`, { what: 'step 5 by Return in the colour field' });
    await tabTo(driver, x.display, buttonIn(dialog, 'Create Zorv'), { what: '"Create Zorv"' });
    await windowShot(driver, x.display, 'keyboard-10-wizard-confirm');
    await press(driver, x.display, 'space');
    await driver.waitFor(pageHas('Zorv Created!'), { timeout: 90000, what: 'success view' });
    await windowShot(driver, x.display, 'keyboard-11-wizard-created');
    await tabTo(driver, x.display, buttonIn(dialog, 'Done'), { what: '"Done"' });
    await press(driver, x.display, 'Return');
    await driver.waitFor(`!${dialog} && document.querySelector('[data-testid=zorv-count]')?.textContent === '1 of 1 zorvs'`,
      { timeout: 60000, what: 'the Zorv on the Dashboard' });
    const [made] = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    assert.deepEqual([made.name, made.favorite_color], ['Athena', '#ff66aa']);

    // The colour editor: opened with Return on its pencil, cancelled by Escape, saved with Return in its field.
    await driver.waitFor(`!!${card}`, { what: 'the card' });
    await driver.execute(`document.querySelector('nav[aria-label=Tabs] button')?.focus()`);
    const pencil = `${card}.querySelector('button[title="Edit color"]')`;
    await tabTo(driver, x.display, pencil, { what: 'the colour pencil' });
    await press(driver, x.display, 'Return');
    const editor = `${card}.querySelector('[role=group][aria-label="Color editor"]')`;
    await driver.waitFor(`!!${editor}`, { what: 'the colour editor' });
    const editorField = `${editor}.querySelector('input[aria-label=Color]')`;
    await tabTo(driver, x.display, editorField, { limit: 5, what: 'the colour text field' });
    await press(driver, x.display, 'ctrl+a');
    await typeText(driver, x.display, '#00ff00', editorField);
    await windowShot(driver, x.display, 'keyboard-12a-colour-before-escape');
    await press(driver, x.display, 'Escape');
    await driver.waitFor(`!${editor}`, { what: 'the colour editor closed by Escape' });
    await driver.waitFor(focused(pencil), { timeout: 5000, what: 'the focus back on the pencil' });
    assert.ok(await driver.execute(`return ${card}.innerText.includes('#ff66aa')`), 'the card keeps its colour');
    assert.equal((await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD }))[0].favorite_color, '#ff66aa');
    await windowShot(driver, x.display, 'keyboard-12b-colour-escaped');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`!!${editor}`, { what: 'the colour editor again' });
    await tabTo(driver, x.display, editorField, { limit: 5, what: 'the colour text field' });
    await press(driver, x.display, 'ctrl+a');
    await typeText(driver, x.display, '#3366ff', editorField);
    await windowShot(driver, x.display, 'keyboard-12-colour-editor');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`!${editor} && ${card}.innerText.includes('#3366ff')`, { what: 'the colour saved and the editor closed' });
    const [recoloured] = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    assert.equal(recoloured.favorite_color, '#3366ff');
    await windowShot(driver, x.display, 'keyboard-13-colour-saved');

    // The delete dialog: Space opens it on the password field, Escape cancels, Return confirms.
    const deleteButton = buttonIn(card, 'Delete');
    await tabTo(driver, x.display, deleteButton, { what: 'the Delete button' });
    await press(driver, x.display, 'space');
    await driver.waitFor(`!!${deleteDialog}`, { what: 'the delete dialog' });
    const passwordField = `${deleteDialog}.querySelector('input[type=password]')`;
    await driver.waitFor(focused(passwordField), { timeout: 5000, what: 'the password field focused' });
    await windowShot(driver, x.display, 'keyboard-14-delete-dialog');
    await press(driver, x.display, 'Escape');
    await driver.waitFor(`!${deleteDialog}`, { what: 'the delete dialog closed by Escape' });
    await driver.waitFor(focused(deleteButton), { timeout: 5000, what: 'the focus back on Delete' });
    assert.equal((await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD })).length, 1, 'Escape deleted nothing');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`!!${deleteDialog} && ${focused(passwordField)}`, { what: 'the delete dialog again' });
    // A wrong password: Return does nothing.
    await typeText(driver, x.display, 'not the password', passwordField);
    await press(driver, x.display, 'Return');
    assert.ok(await driver.execute(`return !!${deleteDialog}`), 'Return with a wrong password keeps the dialog');
    await press(driver, x.display, 'ctrl+a');
    await typeText(driver, x.display, PASSWORD, passwordField);
    await windowShot(driver, x.display, 'keyboard-15-delete-filled');
    await press(driver, x.display, 'Return');
    await driver.waitFor(`!${deleteDialog} && document.querySelector('[data-testid=zorv-count]')?.textContent === '0 of 0 zorvs'`,
      { timeout: 60000, what: 'the Zorv deleted' });
    assert.deepEqual(await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD }), []);
    await windowShot(driver, x.display, 'keyboard-16-deleted');
  } catch (error) {
    await windowShot(driver, x.display, 'keyboard-dashboard-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
  }
});
