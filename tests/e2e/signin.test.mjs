import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, startDisplay, freshHome, listWindows, sleep, text, pageHas, button, byPlaceholder, element, click, type, invokeIn, closeWindow } from './harness.mjs';

const USER = 'e2e_user';
const PASSWORD = 'correct horse 42';
const OPENAI_KEY = 'sk-e2e-openai-0123456789';
const ANTHROPIC_KEY = 'sk-ant-e2e-0123456789';
// Any text of the token's shape: the wizard checks the form, the backend only stores it.
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');

const buttonStarting = (label) => `//button[starts-with(normalize-space(), ${text(label)})]`;

async function signIn(driver, password) {
  await driver.waitFor(pageHas('Sign in to your account'), { what: 'login screen' });
  await type(driver, byPlaceholder('Enter your username'), USER);
  await type(driver, byPlaceholder('Enter your master password'), password);
  await click(driver, button('Sign In'));
}

// Reloads and waits for the new document, so that nothing is read from the old one.
async function reload(driver) {
  await driver.execute('window.__beforeReload = true; location.reload()');
  await driver.waitFor("!window.__beforeReload && document.readyState === 'complete'", { what: 'reloaded page' });
}

const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";

test('sign-in, onboarding, reload, wrong password, idle lock and exit', async () => {
  const x = await startDisplay();
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'signin' });
  try {
    await driver.newSession();

    // A first start with no account leads to the login screen.
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    await driver.screenshot('signin-login');

    // A new account through the wizard, with two provider keys and the pinning token.
    await click(driver, button('Create New Account'));
    await driver.waitFor(pageHas('Welcome to Zorvs AI'), { what: 'wizard' });
    await driver.screenshot('signin-wizard-welcome');
    await click(driver, buttonStarting('Get Started'));
    await type(driver, '//input[@id="wizard-username"]', USER);
    await type(driver, '//input[@id="wizard-password"]', PASSWORD);
    await type(driver, '//input[@id="wizard-confirm"]', PASSWORD);
    await driver.screenshot('signin-wizard-account');
    await click(driver, buttonStarting('Create Account'));
    await driver.waitFor(pageHas('AI Provider Setup'), { what: 'provider step' });
    await type(driver, '//input[@id="api-key-openai"]', OPENAI_KEY);
    await type(driver, '//input[@id="api-key-anthropic"]', ANTHROPIC_KEY);
    await driver.screenshot('signin-wizard-keys');
    await click(driver, button('Continue →'));
    await driver.waitFor(pageHas('Pinata IPFS Setup'), { what: 'pinning step' });
    await type(driver, '//input[@id="wizard-pinata"]', PINATA_JWT);
    await driver.screenshot('signin-wizard-pinata');
    await click(driver, button('Continue →'));
    await driver.waitFor(pageHas("You're All Set!"), { what: 'completion step' });
    await driver.screenshot('signin-wizard-complete');
    await click(driver, buttonStarting('Get Started'));

    // The keys are saved one per second; then the roster loads and the layout shows.
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
    assert.ok(await driver.execute(`return ${pageHas('ZORVS (0 loaded)')}`));
    await driver.screenshot('signin-main-layout');
    const configured = await driver.run(
      `return await window.__ZORVS_IPC__.invoke('get_configured_api_keys', { userId: ${text(USER)}, password: ${text(PASSWORD)} })`,
    );
    for (const provider of ['openai', 'anthropic', 'pinata_jwt']) {
      assert.ok(configured.providers.includes(provider), `${provider} stored: ${JSON.stringify(configured)}`);
    }

    // A reload comes back signed out.
    await reload(driver);
    await driver.waitFor(pageHas('Sign in to your account'), { what: 'login after reload' });
    assert.equal(await driver.execute(`return ${mainLayoutShown}`), false);

    // A wrong password is refused with the fixed message.
    await signIn(driver, 'not the password');
    await driver.waitFor(pageHas('Invalid username or password. Please try again.'), { what: 'login error' });
    await driver.screenshot('signin-wrong-password');

    // An idle session locks: a 3 s timeout stands in for the shortest choice of 5 minutes.
    // The session record of this window carries the settings too and wins over local storage on a reload.
    await driver.execute(
      `localStorage.setItem('zorvs-autolock-settings', JSON.stringify({ autoLockEnabled: true, autoLockTimeout: 0.05 }));
       sessionStorage.removeItem('zorvs-auth-storage');`,
    );
    await reload(driver);
    await signIn(driver, PASSWORD);
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout before the lock' });
    // The locked page is replaced by a fresh one, which asks for a sign-in:
    // nothing the signed-in page held is left in a process.
    await driver.execute('window.__pageBefore = true');
    await driver.waitFor(`!window.__pageBefore && ${pageHas('Sign in to your account')}`, { timeout: 30000, what: 'signed out by the lock' });
    await driver.screenshot('signin-locked');
    assert.equal(await driver.execute(`return ${mainLayoutShown}`), false);

    // Auto-lock off again, so that the close below meets an unlocked session.
    await driver.execute(
      `localStorage.setItem('zorvs-autolock-settings', JSON.stringify({ autoLockEnabled: false, autoLockTimeout: 15 }));
       sessionStorage.removeItem('zorvs-auth-storage');`,
    );
    await reload(driver);
    await signIn(driver, PASSWORD);
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout before closing' });

    // Signed in, no Zorv, so no open session: closing the window ends the application at once.
    const main = listWindows(x.display).find((w) => w.name === 'Zorvs' && w.width > 700);
    assert.ok(main, 'main window found');
    closeWindow(x.display, main.id);
    let gone = false;
    for (let i = 0; i < 200 && !gone; i++) {
      gone = !listWindows(x.display).some((w) => w.name === 'Zorvs');
      if (!gone) await sleep(50);
    }
    assert.ok(gone, 'the application ended after the close request');
    await assert.rejects(driver.execute('return 1'));
  } finally {
    await driver.close();
    x.stop();
  }
});

test('legacy data leads through the migration screen; a corrupted account offers the reset', async () => {
  const x = await startDisplay();
  const OLD_USER = 'old_user';
  const OLD_PASSWORD = 'old install pass 9';
  const BROKEN = 'broken_user';
  const BROKEN_PASSWORD = 'broken pass 12';

  // An earlier installation kept each account's database in a directory
  // named after the account; one is made from an account of a home of its own.
  const legacyDir = mkdtempSync(join(tmpdir(), 'zorvs-legacy-'));
  let accountDir;
  const earlier = await Driver.start({ display: x.display, env: freshHome().env, logName: 'signin-legacy-source' });
  try {
    await earlier.newSession();
    await earlier.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen of the earlier installation' });
    const made = await invokeIn(earlier, 'create_user_account', { userId: OLD_USER, password: OLD_PASSWORD });
    assert.equal(made.success, true, JSON.stringify(made));
    assert.ok(existsSync(join(made.data_dir, 'zorvs.db')), made.data_dir);
    accountDir = made.data_dir;
  } finally {
    await earlier.close();
  }
  mkdirSync(join(legacyDir, OLD_USER));
  for (const name of ['zorvs.db', 'zorvs.db-wal', 'zorvs.db-shm']) {
    if (existsSync(join(accountDir, name))) copyFileSync(join(accountDir, name), join(legacyDir, OLD_USER, name));
  }

  const home = freshHome({ ZORVS_BACKEND_LEGACY_DIR: legacyDir });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'signin-recovery' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Data Migration Required'), { timeout: 60000, what: 'migration screen' });
    const migrationText = await driver.execute('return document.body.innerText');
    assert.ok(migrationText.includes(OLD_USER) && migrationText.includes(`From: ${legacyDir}`), migrationText);
    await driver.screenshot('signin-migration');
    await click(driver, button('Migrate My Data'));
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen after the migration' });
    assert.equal(await driver.execute(`return ${pageHas('Data migration failed')}`), false);

    // A second account whose database is destroyed: sign-in offers the reset.
    const broken = await invokeIn(driver, 'create_user_account', { userId: BROKEN, password: BROKEN_PASSWORD });
    assert.equal(broken.success, true, JSON.stringify(broken));
    const database = join(broken.data_dir, 'zorvs.db');
    for (const suffix of ['-wal', '-shm']) rmSync(database + suffix, { force: true });
    writeFileSync(database, 'this is not a database');
    await type(driver, byPlaceholder('Enter your username'), BROKEN);
    await type(driver, byPlaceholder('Enter your master password'), BROKEN_PASSWORD);
    await click(driver, button('Sign In'));
    await driver.waitFor(pageHas('This account appears incomplete or corrupted.'), { timeout: 30000, what: 'corrupted account' });
    await driver.screenshot('signin-corrupted');
    await click(driver, button('Reset Account & Start Over'));
    for (let i = 0; i < 100 && existsSync(broken.data_dir); i++) await sleep(100);
    assert.equal(existsSync(broken.data_dir), false, 'the damaged account is gone');
    await driver.waitFor(`!${pageHas('This account appears incomplete or corrupted.')}`, { what: 'error cleared' });

    // The migrated account signs in with its old password.
    await type(driver, byPlaceholder('Enter your username'), OLD_USER);
    await type(driver, byPlaceholder('Enter your master password'), OLD_PASSWORD);
    await click(driver, button('Sign In'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout of the migrated account' });
    await driver.screenshot('signin-migrated-main-layout');
  } finally {
    await driver.close();
    x.stop();
    rmSync(legacyDir, { recursive: true, force: true });
  }
});
