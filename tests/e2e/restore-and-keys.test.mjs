import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  Driver, startDisplay, freshHome, freePort, text, pageHas, button, byPlaceholder, click, type, invokeIn, invokePaced,
  signInAs, windowShot, answerFileDialog, startChatModelServer,
} from './harness.mjs';
import { startFakePinata } from './support/fake_pinata.mjs';
import { acceptAlert, dashboardCard, exists, signInRestored, tab } from './support/restored.mjs';

const USER = 'nowallet_user';
const OLD_PASSWORD = 'first machine pass 29';
const NEW_PASSWORD = 'second machine pass 83';
const NAME = 'Ledger';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'k');
const restoreDialog = `document.querySelector('[data-testid=restore-file-dialog]')`;
const restoreButton = `[...${restoreDialog}.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Restore Account')`;

test('with no wallet anywhere, a backup file from the Dashboard restores on a fresh data directory with the passwords alone', async () => {
  const fake = await startChatModelServer();
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const backupPath = join(mkdtempSync(join(tmpdir(), 'zorvs-nowallet-')), 'account.zorv-backup');
  let driver;
  try {
    driver = await Driver.start({ display: x.display, env: freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url }).env, logName: 'nowallet-old' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokePaced(driver, 'create_user_account', { userId: USER, password: OLD_PASSWORD })).success, true);
    const zorv = await invokePaced(driver, 'create_zorv', {
      userId: USER, name: NAME, genesisPrompt: 'Keeps the accounts.', aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: OLD_PASSWORD, encryptGenesis: false, favoriteColor: '#aa77ff',
      generateAvatar: true,
    });
    await signInAs(driver, USER, OLD_PASSWORD);
    await click(driver, tab('Dashboard'));
    await driver.waitFor(exists(dashboardCard(NAME)), { what: 'Dashboard card' });
    await click(driver, button('Backup'));
    await driver.waitFor(exists(button('Create Backup')), { what: 'backup dialog' });
    await windowShot(driver, x.display, 'nowallet-1-backup-dialog');
    await click(driver, button('Create Backup'));
    await answerFileDialog(x.display, 'Save Account Backup', backupPath, { replaceName: true });
    const saved = await acceptAlert(driver);
    assert.match(saved, /^Account backup saved!/);
    assert.ok(saved.includes('1 Zorv(s) exported'), saved);
    assert.ok(existsSync(backupPath) && statSync(backupPath).size > 0, 'the backup file is written');
    await driver.close();
    driver = null;

    // The new data directory; the build pairs no wallet (no relay id, no test wallet installed).
    driver = await Driver.start({ display: x.display, env: freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url }).env, logName: 'nowallet-new' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen on the new data directory' });
    await click(driver, button('Restore from Local File'));
    await driver.waitFor(`!!${restoreDialog}`, { what: 'restore dialog' });
    await driver.waitFor(`${restoreDialog}.innerText.includes('To restore, choose a backup file')`, { what: 'what the restore still needs' });
    await windowShot(driver, x.display, 'nowallet-2-restore-dialog');
    await click(driver, '//div[@data-testid="restore-file-dialog"]//button[normalize-space()="Browse"]');
    await answerFileDialog(x.display, 'Select Account Backup', backupPath);
    await driver.waitFor(`document.querySelector('input[aria-label="Backup File"]').value === ${text(backupPath)}`, { what: 'file chosen' });
    await driver.waitFor(pageHas('No wallet connection is set up on this device, so your passwords alone restore the backup.'),
      { what: 'the passwords-only restore explained' });
    const needs = await driver.execute(`return ${restoreDialog}.innerText`);
    assert.ok(needs.includes('To restore, enter the master password from the original device, enter a new master password, confirm the new master password.'), needs);
    assert.ok(!/sign\b|connect your wallet/i.test(needs.split('To restore,')[1] ?? ''), `no wallet asked for: ${needs}`);
    assert.equal(await driver.execute(`return ${restoreButton}.disabled`), true, 'no restore before the passwords');

    await type(driver, byPlaceholder('Master password you used to log in'), OLD_PASSWORD);
    await type(driver, byPlaceholder('Master password for this device'), NEW_PASSWORD);
    assert.equal(await driver.execute(`return ${restoreButton}.disabled`), true, 'no restore before the confirmation');
    await type(driver, byPlaceholder('Confirm master password'), NEW_PASSWORD);
    await driver.waitFor(`!${restoreButton}.disabled && !${restoreDialog}.innerText.includes('To restore,')`, { what: 'Restore Account enabled by the passwords' });
    await windowShot(driver, x.display, 'nowallet-3-restore-ready');
    await click(driver, `//div[@data-testid="restore-file-dialog"]${button('Restore Account')}`);
    const restored = await acceptAlert(driver);
    assert.match(restored, /^Account restored successfully!/);
    assert.ok(restored.includes('1 Zorv(s) imported'), restored);
    await driver.waitFor(`!${restoreDialog}`, { what: 'restore dialog closed' });
    await windowShot(driver, x.display, 'nowallet-4-form-filled');
    await signInRestored(driver, { user: USER, password: NEW_PASSWORD, name: NAME, zorvIds: [zorv.zorv_id] });
    await windowShot(driver, x.display, 'nowallet-5-restored');
  } catch (error) {
    if (driver) await windowShot(driver, x.display, 'nowallet-failure').catch(() => {});
    throw error;
  } finally {
    if (driver) await driver.close();
    x.stop();
    fake.server.close();
    rmSync(dirname(backupPath), { recursive: true, force: true });
  }
});

const KEY_USER = 'pinkey_user';
const KEY_PASSWORD = 'pinata key pass 61';
const pinataRow = `document.querySelector('[data-testid=api-key-row-pinata_jwt]')`;
const pinataTest = `[...${pinataRow}.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Test')`;

async function openApiKeys(driver) {
  await click(driver, tab('Settings'));
  const header = '//section[@aria-label="🔑 API Keys"]/button[@aria-expanded]';
  await driver.waitFor(exists(header), { what: 'API Keys card' });
  await driver.execute(`document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'start' })`);
  if (await driver.execute(`return document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.getAttribute('aria-expanded')`) !== 'true') {
    await click(driver, header);
  }
  await driver.waitFor(`!!${pinataRow}`, { what: 'the Pinata row' });
  await driver.execute(`${pinataRow}.scrollIntoView({ block: 'center' })`);
}

// The row's verdict once the test has finished: its mark and its message.
const rowVerdict = (driver) => driver.waitFor(`(() => {
  const row = ${pinataRow};
  const done = ${pinataTest} && !${pinataTest}.disabled && row.querySelector('p');
  if (!done) return null;
  const marks = [...row.querySelectorAll('span')].map((s) => s.innerText.trim()).filter((t) => ['Valid', 'Invalid', 'could not check'].includes(t));
  return { marks, message: row.querySelector('p').innerText };
})()`, { timeout: 30000, what: 'the Pinata key tested' });

test('the Pinata key is tested against the pinning service at its setting: valid, refused, and "could not check" when unreachable', async () => {
  const pinata = await startFakePinata(PINATA_JWT);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  let driver;
  try {
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'pinata-key' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokePaced(driver, 'create_user_account', { userId: KEY_USER, password: KEY_PASSWORD })).success, true);
    assert.equal((await invokeIn(driver, 'save_api_key', { userId: KEY_USER, provider: 'pinata_jwt', apiKey: PINATA_JWT, password: KEY_PASSWORD })).success, true);
    await signInAs(driver, KEY_USER, KEY_PASSWORD);
    await openApiKeys(driver);

    // The saved key (the field left empty), then a typed key the service refuses.
    await driver.waitFor(`${pinataRow}.innerText.includes('✓') && !${pinataTest}.disabled`, { what: 'the key shown as saved' });
    await click(driver, '//div[@data-testid="api-key-row-pinata_jwt"]//button[normalize-space()="Test"]');
    assert.deepEqual(await rowVerdict(driver), { marks: ['Valid'], message: 'Pinata accepted the API key' });
    assert.deepEqual(pinata.checks, [`Bearer ${PINATA_JWT}`], 'the check reached the service with the saved key');
    await windowShot(driver, x.display, 'pinata-key-1-valid');

    await type(driver, '//input[@id="settings-api-key-pinata_jwt"]', `${PINATA_JWT.slice(0, -4)}zzzz`);
    await driver.waitFor(`!${pinataRow}.querySelector('p')`, { what: 'the verdict cleared by typing' });
    await click(driver, '//div[@data-testid="api-key-row-pinata_jwt"]//button[normalize-space()="Test"]');
    assert.deepEqual(await rowVerdict(driver), { marks: ['Invalid'], message: 'Pinata rejected the API key: Invalid API key' });
    await windowShot(driver, x.display, 'pinata-key-2-refused');
    await driver.close();
    driver = null;

    // The same account with the service's address on a port where nothing listens.
    const closed = await freePort();
    driver = await Driver.start({ display: x.display, env: { ...home.env, ZORVS_BACKEND_PINATA_API: `http://127.0.0.1:${closed}` }, logName: 'pinata-key-unreachable' });
    await driver.newSession();
    await signInAs(driver, KEY_USER, KEY_PASSWORD);
    await openApiKeys(driver);
    await driver.waitFor(`${pinataRow}.innerText.includes('✓') && !${pinataTest}.disabled`, { what: 'the key shown as saved' });
    await click(driver, '//div[@data-testid="api-key-row-pinata_jwt"]//button[normalize-space()="Test"]');
    const verdict = await rowVerdict(driver);
    assert.deepEqual(verdict.marks, ['could not check'], JSON.stringify(verdict));
    assert.match(verdict.message, /^Could not check the key: Pinata could not be reached\. Check your internet connection and try again\./);
    assert.equal(pinata.checks.length, 1, 'nothing reached the old address');
    await windowShot(driver, x.display, 'pinata-key-3-could-not-check');
  } catch (error) {
    if (driver) await windowShot(driver, x.display, 'pinata-key-failure').catch(() => {});
    throw error;
  } finally {
    if (driver) await driver.close();
    x.stop();
    pinata.close();
  }
});
