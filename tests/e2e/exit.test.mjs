// Closing with an open session when the backend refuses every anchor: the
// exit dialog still ends the process, and the session, being rows of the
// account's database, is there unchanged at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, text, pageHas, button, click, invokeIn, invokePaced, signInAs, windowShot,
  startChatModelServer, sayInChat, listWindows, closeWindow, processUnder, processEnded,
} from './harness.mjs';

const USER = 'exit_user';
const PASSWORD = 'exit pass 41';
const CHANGED = 'exit pass 42, changed elsewhere';
const NAMES = ['Echo', 'Nova', 'Pip'];

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const dialogButtons = `[...document.querySelectorAll('[role=dialog] button')].map((b) => ({ label: b.innerText.trim(), disabled: b.disabled }))`;

// The session rows as stored, sealed bytes and all, read beside the running app.
function sessionRows(dataHome, zorvId) {
  const users = join(dataHome, 'zorvs', 'users');
  const [folder] = readdirSync(users).filter((d) => existsSync(join(users, d, 'zorvs.db')));
  return execFileSync('sqlite3', ['-readonly', join(users, folder, 'zorvs.db'),
    `SELECT block_number, kind, created_unix, hex(sealed_content) FROM session_blocks WHERE zorv_id = '${zorvId}' ORDER BY block_number`],
  { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
}

test('a refused anchor on exit still ends the application and keeps the session', async () => {
  const fake = await startChatModelServer();
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url });
  let driver;
  const ids = {};
  let rowsBefore;
  let blocksBefore;
  try {
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'exit' });
    try {
      await driver.newSession();
      await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
      assert.equal((await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
      for (const name of NAMES) {
        const zorv = await invokePaced(driver, 'create_zorv', {
          userId: USER, name, genesisPrompt: `${name}, who listens.`, aiProvider: 'ollama', aiModel: 'llama3.2',
          voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#33aaff',
          generateAvatar: true,
        });
        ids[name] = zorv.zorv_id;
        await invokeIn(driver, 'update_zorv_config', { userId: USER, zorvId: zorv.zorv_id, ttsEnabled: false, password: PASSWORD });
      }
      await signInAs(driver, USER, PASSWORD);
      await click(driver, tab('Chat'));
      await click(driver, rosterCard('Echo'));
      await sayInChat(driver, 'Echo', 'Remember the blue door.');
      await sayInChat(driver, 'Echo', 'And the key under the stone.');

      // The password changes behind the window's back (sent from the page,
      // not through the Security card): the window still holds the old one,
      // so the backend refuses every anchor the dialog sends with it.
      const changed = await invokeIn(driver, 'change_master_password', { userId: USER, oldPassword: PASSWORD, newPassword: CHANGED });
      assert.equal(changed.success, true, JSON.stringify(changed));
      rowsBefore = sessionRows(home.env.XDG_DATA_HOME, ids.Echo);
      assert.equal(rowsBefore.length, 4, rowsBefore.join('\n'));
      blocksBefore = (await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId: ids.Echo, password: CHANGED, limit: 100 })).session_blocks;
      assert.equal(blocksBefore.length, 4, JSON.stringify(blocksBefore));

      const app = processUnder(driver.proc.pid, 'zorvs');
      const backend = processUnder(app, 'zorvs-backend');
      const main = listWindows(x.display).find((w) => w.name === 'Zorvs' && w.width > 700);
      closeWindow(x.display, main.id);
      await driver.waitFor(pageHas('Save Your Conversation?'), { what: 'exit dialog' });
      await windowShot(driver, x.display, 'exit-1-dialog');
      await click(driver, button('Anchor'));
      // One call per Zorv, two seconds apart: the dialog stays up a while.
      const settling = await driver.waitFor(`(() => { const b = ${dialogButtons}; return b[0]?.label === 'Saving...' && b; })()`,
        { interval: 20, what: 'the dialog settling' });
      await windowShot(driver, x.display, 'exit-2-settling');
      assert.deepEqual(settling, [
        { label: 'Saving...', disabled: true }, { label: 'Discard', disabled: true }, { label: 'Cancel', disabled: true },
      ]);

      await processEnded(app, { timeout: 60000, what: 'the application process' });
      // Left without its front end, the backend ends too; only then is the database at rest.
      await processEnded(backend, { timeout: 30000, what: 'the backend process' });
      // Every Zorv got the call, and every refusal was only a warning.
      const warnings = driver.output().split('\n').filter((l) => /Failed to anchor \w+:/.test(l));
      for (const name of NAMES) {
        assert.ok(warnings.some((l) => l.includes(`Failed to anchor ${name}:`) && l.includes('Invalid password')),
          `${name}'s refusal was logged:\n${driver.output().slice(-4000)}`);
      }
    } catch (error) {
      try { console.log(await driver.execute('return document.body.innerText')); } catch {}
      throw error;
    } finally {
      await driver.close();
    }

    // The rows are as they were, byte for byte.
    assert.deepEqual(sessionRows(home.env.XDG_DATA_HOME, ids.Echo), rowsBefore);

    // The next start, same home: the session is open and reads as before.
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'exit-again' });
    try {
      await driver.newSession();
      await signInAs(driver, USER, CHANGED);
      const blocks = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId: ids.Echo, password: CHANGED, limit: 100 });
      assert.deepEqual(blocks.session_blocks, blocksBefore);
      assert.ok(JSON.stringify(blocks.session_blocks).includes('Remember the blue door.'));
      assert.equal((await invokeIn(driver, 'check_sessions', { userId: USER, zorvId: ids.Echo })).has_session, true);
    } finally {
      await driver.close();
    }
  } finally {
    x.stop();
    fake.server.close();
  }
});
