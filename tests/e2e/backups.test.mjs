import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdtempSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  Driver, startDisplay, freshHome, text, pageHas, button, byPlaceholder, click, type, invokeIn,
  signInAs, windowShot, answerFileDialog, startChatModelServer, sayInChat, createAccountThroughWizard,
} from './harness.mjs';
import { startFakePinata } from './support/fake_pinata.mjs';
import { unfoldUntil } from './support/block_browser.mjs';
import { acceptAlert, dashboardCard, exists, signInRestored, tab } from './support/restored.mjs';
import { mintCovenantLocking } from './support/fake_electrum.mjs';
import { avatarPicture, mintInCreationDialog, walletServices } from './support/minting.mjs';

const USER = 'backup_user';
const OLD_PASSWORD = 'old device pass 31';
const NEW_PASSWORD = 'new device pass 47';
const NAME = 'Keeper';
const MESSAGES = ['remember the blue kettle', 'and the seventh lighthouse'];
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const restoreDialog = `//div[contains(@class, "glass-card")][h2[normalize-space()="Restore from Local File"]]`;
const ipfsDialog = `//div[contains(@class, "glass-card")][h2[normalize-space()="Restore from IPFS"]]`;
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'y');

// A message's text in any block the backend holds for the Zorv (session or permanent).
async function blocksText(driver, userId, zorvId, password) {
  const blocks = await invokeIn(driver, 'get_zorv_blocks', { userId, zorvId, password });
  return JSON.stringify(blocks);
}

test('a backup file made on the Dashboard restores on a fresh data directory with a new password', async () => {
  const fake = await startChatModelServer();
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  // The folder is reached through a link, as a linked home or Documents folder is.
  const disk = mkdtempSync(join(tmpdir(), 'zorvs-disk-'));
  const linked = `${disk}-linked`;
  symlinkSync(disk, linked);
  const backupPath = join(linked, 'account.zorv-backup');
  let driver;
  try {
    // The original device: an account, a Zorv and a chat with it.
    const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url });
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'backups-old' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokeIn(driver, 'create_user_account', { userId: USER, password: OLD_PASSWORD })).success, true);
    const zorv = await invokeIn(driver, 'create_zorv', {
      userId: USER, name: NAME, genesisPrompt: 'Keeps what it is told.', aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: OLD_PASSWORD, encryptGenesis: false, favoriteColor: '#33aaff',
      generateAvatar: true,
    });
    const zorvId = zorv.zorv_id;
    await invokeIn(driver, 'update_zorv_config', { userId: USER, zorvId, ttsEnabled: false, password: OLD_PASSWORD });
    await signInAs(driver, USER, OLD_PASSWORD);
    await click(driver, tab('Chat'));
    await click(driver, rosterCard(NAME));
    for (const message of MESSAGES) await sayInChat(driver, NAME, message);
    await windowShot(driver, x.display, 'backups-1-chat');
    const before = await blocksText(driver, USER, zorvId, OLD_PASSWORD);
    for (const message of MESSAGES) assert.ok(before.includes(message), `"${message}" in the blocks before the backup`);

    // The backup file, from the Dashboard's header.
    await click(driver, tab('Dashboard'));
    await driver.waitFor(exists(dashboardCard(NAME)), { what: 'Dashboard card' });
    await click(driver, button('Backup'));
    await driver.waitFor(exists(button('Create Backup')), { what: 'backup dialog' });
    await windowShot(driver, x.display, 'backups-2-backup-dialog');
    await click(driver, button('Create Backup'));
    await answerFileDialog(x.display, 'Save Account Backup', backupPath, { replaceName: true });
    const saved = await acceptAlert(driver);
    assert.match(saved, /^Account backup saved!/);
    assert.ok(saved.includes('1 Zorv(s) exported'), saved);
    assert.ok(saved.includes(backupPath), saved);
    assert.ok(existsSync(backupPath) && statSync(backupPath).size > 0, 'the backup file is written');
    assert.ok(lstatSync(join(disk, 'account.zorv-backup')).isFile(), 'a plain file in the linked folder');
    const exported = await invokeIn(driver, 'export_zorv', {
      zorvId, exportPath: join(linked, 'keeper.zorvexport'), exportPassword: OLD_PASSWORD, masterPassword: OLD_PASSWORD,
    });
    assert.equal(exported.success, true, JSON.stringify(exported));
    assert.ok(lstatSync(join(disk, 'keeper.zorvexport')).isFile(), 'the export in the linked folder');
    await driver.waitFor(`!${exists(button('Create Backup'))}`, { what: 'backup dialog closed' });
    await windowShot(driver, x.display, 'backups-3-backed-up');

    // The click's own answer may be lost with the page it ended (a fresh one replaces it).
    await click(driver, button('Logout')).catch(() => {});
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'signed out' });
    await driver.close();
    driver = null;

    // A new device: nothing but the file.
    const fresh = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url });
    driver = await Driver.start({ display: x.display, env: fresh.env, logName: 'backups-new' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen on the new device' });
    // A wallet can be paired on this device (the test wallet behind the seam),
    // but this backup was sealed without a wallet's signature, as its header
    // says: the passwords alone restore it.
    await driver.waitFor('!!window.__zorvsTestWallet', { what: 'test wallet switch' });
    await driver.execute('return window.__zorvsTestWallet.install(7)');
    await click(driver, button('Restore from Local File'));
    await driver.waitFor(exists(restoreDialog), { what: 'restore dialog' });
    await windowShot(driver, x.display, 'backups-4-restore-dialog');
    await click(driver, `${restoreDialog}//button[normalize-space()="Browse"]`);
    await answerFileDialog(x.display, 'Select Account Backup', backupPath);
    await driver.waitFor(`document.querySelector('input[aria-label="Backup File"]').value === ${text(backupPath)}`, { what: 'file chosen' });
    await driver.waitFor(pageHas('This backup was made without a wallet, so your passwords alone restore it.'), { what: 'the passwords-only restore explained' });
    assert.equal(await driver.execute(`return document.evaluate(${text(button('Restore Account'))}, document, null, 9, null).singleNodeValue.disabled`), true,
      'no restore before the passwords are given');

    await type(driver, byPlaceholder('Master password you used to log in'), OLD_PASSWORD);
    await type(driver, byPlaceholder('Master password for this device'), NEW_PASSWORD);
    await type(driver, byPlaceholder('Confirm master password'), NEW_PASSWORD);
    await windowShot(driver, x.display, 'backups-5-restore-filled');
    await click(driver, button('Restore Account'));
    const restored = await acceptAlert(driver);
    assert.match(restored, /^Account restored successfully!/);
    assert.ok(restored.includes('1 Zorv(s) imported'), restored);

    // The sign-in form carries the original user and the new password.
    await driver.waitFor(`!${exists(restoreDialog)}`, { what: 'restore dialog closed' });
    assert.equal(await driver.execute(`return document.querySelector('input[placeholder="Enter your master password"]').value`), NEW_PASSWORD);
    await windowShot(driver, x.display, 'backups-6-form-filled');
    await signInRestored(driver, { user: USER, password: NEW_PASSWORD, name: NAME });
    await windowShot(driver, x.display, 'backups-7-dashboard');

    // Its chat history, under the new password only.
    const after = await blocksText(driver, USER, zorvId, NEW_PASSWORD);
    for (const message of MESSAGES) assert.ok(after.includes(message), `"${message}" in the restored blocks`);
    const withOld = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId, password: OLD_PASSWORD });
    assert.equal(withOld.decrypted, false, 'the old password opens nothing here');
    for (const message of MESSAGES) assert.ok(!JSON.stringify(withOld).includes(message), `"${message}" sealed from the old password`);
    await click(driver, tab('Blocks'));
    await click(driver, rosterCard(NAME));
    await unfoldUntil(driver, `document.querySelectorAll('[data-testid=session-row]').length === ${MESSAGES.length * 2}`,
      { what: 'the session blocks of both exchanges' });
    await windowShot(driver, x.display, 'backups-8-blocks');
    // A chat opens empty; "Recall Last" brings back the newest exchange.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard(NAME));
    await click(driver, button('Recall Last'));
    await driver.waitFor(pageHas(MESSAGES[1]), { timeout: 30000, what: 'the last exchange recalled' });
    await windowShot(driver, x.display, 'backups-9-recalled');
  } catch (error) {
    if (driver) await windowShot(driver, x.display, 'backups-failure').catch(() => {});
    throw error;
  } finally {
    if (driver) await driver.close();
    x.stop();
    fake.server.close();
    for (const path of [linked, disk]) rmSync(path, { recursive: true, force: true });
  }
});

test('an IPFS backup is found through the Pinata account on a fresh data directory and restores there', async () => {
  const fake = await startChatModelServer();
  const pinata = await startFakePinata(PINATA_JWT);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const services = { ZORVS_BACKEND_MODEL_SERVER: fake.url, ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url };
  let driver;
  try {
    // The original device backs the account up to IPFS with its Pinata key.
    const home = freshHome(services);
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'backups-ipfs-old' });
    await driver.newSession();
    await createAccountThroughWizard(driver, { user: USER, password: OLD_PASSWORD, pinata: PINATA_JWT });
    const zorv = await invokeIn(driver, 'create_zorv', {
      userId: USER, name: NAME, genesisPrompt: 'Keeps what it is told.', aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: OLD_PASSWORD, encryptGenesis: false, favoriteColor: '#33aaff',
      generateAvatar: true,
    });
    const backedUp = await invokeIn(driver, 'export_account_backup_ipfs', { userId: USER, exportPassword: OLD_PASSWORD, masterPassword: OLD_PASSWORD, walletSig: null });
    assert.equal(backedUp.success, true, JSON.stringify(backedUp));
    const pinned = pinata.pins.find((p) => p.cid === backedUp.ipfs_cid);
    assert.ok(pinned, 'the backup is pinned under the CID the reply names');
    assert.ok(!pinned.bytes.includes(Buffer.from('Keeps what it is told.')), 'the pinned backup is sealed');
    await driver.close();
    driver = null;

    // A new device: the sign-in screen's IPFS restore lists the account's backups by its token.
    driver = await Driver.start({ display: x.display, env: freshHome(services).env, logName: 'backups-ipfs-new' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen on the new device' });
    await driver.waitFor('!!window.__zorvsTestWallet', { what: 'test wallet switch' });
    await driver.execute('return window.__zorvsTestWallet.install(8)');
    await click(driver, button('Restore from IPFS'));
    await driver.waitFor(exists(ipfsDialog), { what: 'IPFS restore dialog' });
    await type(driver, `${ipfsDialog}//input[@placeholder="eyJhbGci..."]`, PINATA_JWT);
    await click(driver, `${ipfsDialog}${button('Find')}`);
    const choice = `${ipfsDialog}//fieldset[legend[normalize-space()="Select Backup"]]//label[.//input[@type="radio"]]`;
    await driver.waitFor(exists(choice), { timeout: 30000, what: 'the backup listed' });
    assert.equal(await driver.execute(`return document.evaluate(${text(`${choice}//input`)}, document, null, 9, null).singleNodeValue.checked`), true, 'the first backup is selected');
    assert.match(await driver.execute(`return document.evaluate(${text(choice)}, document, null, 9, null).singleNodeValue.innerText`), /KB/);

    await click(driver, `${ipfsDialog}${button('🔗 Connect Wallet')}`);
    await driver.waitFor(pageHas('Wallet verified. You can proceed with restore.'), { what: 'wallet signed' });
    await type(driver, `${ipfsDialog}${byPlaceholder('Master password you used to log in')}`, OLD_PASSWORD);
    await type(driver, `${ipfsDialog}${byPlaceholder('Master password for this device')}`, NEW_PASSWORD);
    await type(driver, `${ipfsDialog}${byPlaceholder('Confirm master password')}`, NEW_PASSWORD);
    await windowShot(driver, x.display, 'backups-10-ipfs-restore-filled');
    await click(driver, `${ipfsDialog}${button('Restore Account')}`);
    const restored = await acceptAlert(driver);
    assert.match(restored, /^Account restored from IPFS!/);
    assert.ok(restored.includes('1 Zorv(s) imported'), restored);

    await driver.waitFor(`!${exists(ipfsDialog)}`, { what: 'IPFS dialog closed' });
    await signInRestored(driver, { user: USER, password: NEW_PASSWORD, name: NAME, zorvIds: [zorv.zorv_id] });
    await windowShot(driver, x.display, 'backups-11-ipfs-restored');
  } catch (error) {
    if (driver) await windowShot(driver, x.display, 'backups-ipfs-failure').catch(() => {});
    throw error;
  } finally {
    if (driver) await driver.close();
    x.stop();
    fake.server.close();
    pinata.close();
  }
});

test('on a fresh data directory the sign-in "Import from Wallet" brings back a minted Zorv from its IPFS backup', async () => {
  const pinata = await startFakePinata(PINATA_JWT);
  const { electrum, env, install } = await walletServices({ ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const SEED = 61;
  let driver;
  try {
    // The original device: an account with its Pinata key mints a Zorv and backs it up to IPFS.
    driver = await Driver.start({ display: x.display, env: freshHome(env).env, logName: 'backups-wallet-old' });
    await driver.newSession();
    await createAccountThroughWizard(driver, { user: USER, password: OLD_PASSWORD, pinata: PINATA_JWT });
    await driver.waitFor('!!window.__zorvsTestWallet', { what: 'test wallet switch' });
    const owner = await install(driver, SEED);
    electrum.fund(owner.address, 300_000);
    electrum.fund(mintCovenantLocking(owner.publicKey), 1_000);
    await mintInCreationDialog(driver, owner, NAME, { display: x.display, picture: avatarPicture('keeper') });
    await click(driver, button('Done'));
    const [minted] = await invokeIn(driver, 'list_zorvs', { userId: USER, password: OLD_PASSWORD });
    assert.equal(minted.status, 'active', JSON.stringify(minted));
    const backedUp = await invokeIn(driver, 'sync_zorv_to_ipfs_backup', {
      userId: USER, zorvId: minted.zorv_id, exportPassword: OLD_PASSWORD, masterPassword: OLD_PASSWORD, walletSig: null,
    });
    assert.equal(backedUp.success, true, JSON.stringify(backedUp));
    await driver.close();
    driver = null;

    // A new device: the wallet and the master password, nothing else.
    driver = await Driver.start({ display: x.display, env: freshHome(env).env, logName: 'backups-wallet-new' });
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen on the new device' });
    await driver.waitFor('!!window.__zorvsTestWallet', { what: 'test wallet switch' });
    await install(driver, SEED);
    await click(driver, button('Restore from IPFS'));
    await driver.waitFor(exists(ipfsDialog), { what: 'IPFS restore dialog' });
    await click(driver, `${ipfsDialog}${button('Scan Wallet')}`);
    await click(driver, `${ipfsDialog}${button('🔗 Connect Wallet')}`);
    await driver.waitFor(pageHas('Wallet verified. You can proceed with restore.'), { what: 'wallet signed' });
    await click(driver, `${ipfsDialog}${button('🔍 Scan Wallet for Zorvs')}`);
    await driver.waitFor(pageHas('Found 1 Zorv(s)'), { timeout: 30000, what: 'the minted Zorv found in the wallet' });
    assert.ok(await driver.execute(`return ${exists(`${ipfsDialog}//*[normalize-space()=${text(NAME)}]`)}`), 'the Zorv named in the list');
    // As the labels say: the original device's password, then a new one for this device.
    const original = `${ipfsDialog}${byPlaceholder('Master password you used to log in')}`;
    await type(driver, original, 'not the original one');
    await type(driver, `${ipfsDialog}${byPlaceholder('Master password for this device')}`, NEW_PASSWORD);
    await type(driver, `${ipfsDialog}${byPlaceholder('Confirm master password')}`, NEW_PASSWORD);
    // A wrong original password: nothing imported, and the reason shown.
    await click(driver, `${ipfsDialog}${button('Import from Wallet')}`);
    await driver.waitFor(pageHas('No new Zorvs were imported.'), { timeout: 60000, what: 'the refused import' });
    await driver.waitFor(pageHas(`${NAME}: This master password does not open the Zorv's backups`), { what: 'why it failed' });
    await type(driver, original, OLD_PASSWORD);
    await windowShot(driver, x.display, 'backups-12-wallet-import-found');
    await click(driver, `${ipfsDialog}${button('Import from Wallet')}`);
    const imported = await acceptAlert(driver);
    assert.match(imported, /^1 Zorv\(s\) imported from wallet\./);
    await driver.waitFor(`!${exists(ipfsDialog)}`, { what: 'IPFS dialog closed' });
    // The form is filled with the account the Zorv went to and the new password; signing in takes it as it is.
    assert.equal(await driver.execute(`return document.querySelector('input[placeholder="Enter your master password"]').value`), NEW_PASSWORD);
    await signInRestored(driver, { user: USER, password: NEW_PASSWORD, name: NAME });
    const listed = await invokeIn(driver, 'list_zorvs', { userId: USER, password: NEW_PASSWORD });
    assert.deepEqual(listed.map((z) => [z.zorv_id, z.nft_category_id]), [[minted.zorv_id, minted.nft_category_id]]);
    await windowShot(driver, x.display, 'backups-13-wallet-imported');
  } catch (error) {
    if (driver) await windowShot(driver, x.display, 'backups-wallet-failure').catch(() => {});
    throw error;
  } finally {
    if (driver) await driver.close();
    x.stop();
    await electrum.stop();
    pinata.close();
  }
});

test('a mint whose locator the pinning service refuses goes ahead and says what a wallet import will miss', async () => {
  const pinata = await startFakePinata(PINATA_JWT);
  pinata.refused.add('locator');
  const { electrum, env, install } = await walletServices({ ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  let driver;
  try {
    driver = await Driver.start({ display: x.display, env: freshHome(env).env, logName: 'backups-no-locator' });
    await driver.newSession();
    await createAccountThroughWizard(driver, { user: USER, password: OLD_PASSWORD, pinata: PINATA_JWT });
    await driver.waitFor('!!window.__zorvsTestWallet', { what: 'test wallet switch' });
    const owner = await install(driver, 62);
    electrum.fund(owner.address, 300_000);
    electrum.fund(mintCovenantLocking(owner.publicKey), 1_000);
    await mintInCreationDialog(driver, owner, NAME, { display: x.display, picture: avatarPicture('keeper') });
    await driver.waitFor(pageHas('minted without a locator of its backups'), { what: 'the notice in the success view' });
    await driver.waitFor(pageHas('restore it there from an account backup instead'), { what: 'what it means for a wallet import' });
    await windowShot(driver, x.display, 'backups-14-minted-without-locator');
    assert.equal(pinata.pins.filter((p) => p.keyvalues.zorvs_backup === 'locator').length, 0);
    await click(driver, button('Done'));
    const [minted] = await invokeIn(driver, 'list_zorvs', { userId: USER, password: OLD_PASSWORD });
    assert.equal(minted.status, 'active', JSON.stringify(minted));
  } catch (error) {
    if (driver) await windowShot(driver, x.display, 'backups-no-locator-failure').catch(() => {});
    throw error;
  } finally {
    if (driver) await driver.close();
    x.stop();
    await electrum.stop();
    pinata.close();
  }
});
