import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { ARTIFACTS, Driver, startDisplay, freshHome, text, pageHas, button, byPlaceholder, click, type, invokeIn, windowShot } from './harness.mjs';

// The avatar step needs the desktop's file dialog, which WebDriver cannot answer:
// this run creates a Zorv without an avatar.
const USER = 'create_user';
const PASSWORD = 'create pass 77';
const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";
const dialogShown = `!!document.querySelector('[role=dialog][aria-label="Create New Zorv"]')`;
const stepTitle = `document.querySelector('[role=dialog][aria-label="Create New Zorv"] h3')?.textContent`;


async function next(driver, title) {
  await click(driver, button('Next'));
  await driver.waitFor(`${stepTitle} === ${text(title)}`, { what: `step "${title}"` });
}

test('a Zorv made in the creation dialog reaches the roster without a page reload', async () => {
  const x = await startDisplay({ monitors: [[1400, 900]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'create-zorv' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    const account = await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
    assert.equal(account.success, true, JSON.stringify(account));
    await type(driver, byPlaceholder('Enter your username'), USER);
    await type(driver, byPlaceholder('Enter your master password'), PASSWORD);
    await click(driver, button('Sign In'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
    // A designed voice in the library; the library is read at sign-in, so sign in again.
    const added = await invokeIn(driver, 'add_voice_to_library', {
      userId: USER, name: 'Narrator', voiceType: 'designed', language: 'en', designPrompt: 'A calm, low narrator voice.',
    });
    assert.equal(added.success, true, JSON.stringify(added));
    const library = await invokeIn(driver, 'get_voice_library', { userId: USER });
    const [narratorId] = Object.keys(library.voice_library);
    await driver.request('POST', driver.s('/refresh'), {});
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen after the reload' });
    await type(driver, byPlaceholder('Enter your username'), USER);
    await type(driver, byPlaceholder('Enter your master password'), PASSWORD);
    await click(driver, button('Sign In'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });

    // Marks this page: a reload would lose both.
    await driver.execute(`window.__samePage = true; window.__created = [];
      window.addEventListener('zorv-created', (event) => window.__created.push(event.detail));`);

    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '0 of 0 zorvs'`, { what: 'empty Dashboard' });
    await click(driver, button('+ Create Your First Zorv'));
    await driver.waitFor(dialogShown, { what: 'creation dialog' });
    await click(driver, button('Next'));
    await driver.waitFor(pageHas('Name is required'), { what: 'step 1 errors' });
    await type(driver, byPlaceholder('e.g., Athena, Hermes, Apollo...'), 'Athena');
    await type(driver, `//textarea[@placeholder=${text("Describe your Zorv's purpose, personality, and expertise...")}]`,
      'Keeps the household accounts in order.');
    await next(driver, 'AI Configuration');
    await next(driver, 'Voice & Blockchain Configuration');
    // The voice list is drawn over the whole page, outside the dialog's scrolling card.
    await click(driver, '//button[@aria-label="Voice"]');
    await driver.waitFor(`!!document.querySelector('body > [role=listbox][aria-label=Voices]')`, { what: 'voice list' });
    await windowShot(driver, x.display, 'create-zorv-voice-list');
    await click(driver, `//div[@role="option"][normalize-space()="Bella (female)"]`);
    await driver.waitFor(`!document.querySelector('[role=listbox][aria-label=Voices]')`, { what: 'voice list closed' });
    await windowShot(driver, x.display, 'create-zorv-voice-step');
    // The library's voice, under its own provider.
    await click(driver, `//span[normalize-space()="Voice Provider"]/following-sibling::*[1]/descendant-or-self::button[1]`);
    await click(driver, `//div[@role="option"][normalize-space()="Custom Voices (local)"]`);
    await click(driver, '//button[@aria-label="Voice"]');
    const narrator = `//body/div[@role="listbox"][@aria-label="Voices"]//*[@role="option"][contains(normalize-space(), "Narrator")]`;
    await driver.waitFor(`!!document.evaluate(${text(narrator)}, document, null, 9, null).singleNodeValue`, { what: 'the custom voice listed' });
    await windowShot(driver, x.display, 'create-zorv-custom-voice');
    await click(driver, narrator);
    await driver.waitFor(`!document.querySelector('[role=listbox][aria-label=Voices]')`, { what: 'voice list closed' });
    await next(driver, 'Appearance');
    await type(driver, byPlaceholder('#00ff88'), '#ff66aa');
    await next(driver, 'Confirm & Create');
    await windowShot(driver, x.display, 'create-zorv-confirm');
    const mint = await driver.execute(`const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Create & Mint Zorv');
      return { disabled: b.disabled, title: b.title };`);
    assert.deepEqual(mint, { disabled: true, title: 'Minting needs a wallet connection, which this copy of Zorvs is not set up for' });

    await click(driver, button('Create Zorv'));
    await driver.waitFor(pageHas('Zorv Created!'), { timeout: 90000, what: 'success view' });
    await windowShot(driver, x.display, 'create-zorv-success');
    const created = await driver.execute('return window.__created');
    assert.equal(created.length, 1, JSON.stringify(created));

    await click(driver, button('Done'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout after the reload of the roster' });
    await driver.waitFor(`document.querySelector('[data-testid=roster-count]')?.textContent === '1'`, { what: 'one Zorv in the roster' });
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '1 of 1 zorvs'`, { what: 'one Zorv on the Dashboard' });
    assert.equal(await driver.execute(`return !!document.querySelector('[role=dialog][aria-label="Create New Zorv"]')`), false);
    assert.equal(await driver.execute('return window.__samePage === true'), true, 'the page was reloaded');

    const roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    assert.deepEqual(roster.map((z) => [z.zorv_id, z.name, z.favorite_color, z.voice_model]), [[created[0].zorv_id, 'Athena', '#ff66aa', `custom:${narratorId}`]]);
    await windowShot(driver, x.display, 'create-zorv-roster');
  } catch (error) {
    await windowShot(driver, x.display, 'create-zorv-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
  }
});
