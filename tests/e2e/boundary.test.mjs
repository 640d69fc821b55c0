// One account cannot reach another, from the page as it calls the bridge:
// signed in as alice, bob's spoken reply and recorded sample are refused; after
// a chat with speech and a dictated message no audio is left in the clear and
// nothing under the data and cache homes is open to others; once signed out, a
// passwordless relationship change is refused, and so it is after a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, text, pageHas, click, invokeIn, invokePaced, signInAs, stubAudioPlayers,
  startChatModelServer, windowShot, sleep,
} from './harness.mjs';

const ALICE = { user: 'alice_walk', password: 'alice walk 31', zorv: 'Echo' };
const BOB = { user: 'bob_walk', password: 'bob walk 31', zorv: 'Bramble' };
// One sentence: spoken as one file.
const REPLY = 'Heard you, the sea is calm today.';

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const inSingleChat = (xpath) => `//div[@data-testid="chat-local"]/div[@data-visible="true"]${xpath}`;
const messagesOf = (sender) => `[...document.querySelectorAll('[data-testid=chat-message][data-sender=${sender}]')].map((m) => m.innerText)`;

// A short spoken phrase as a 16 kHz mono WAV, the microphone's stand-in.
function spokenWav(words) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-speech-'));
  execFileSync('espeak-ng', ['-v', 'en-us+m1', '-s', '120', '-w', join(dir, 'raw.wav'), words]);
  execFileSync('sox', ['-D', join(dir, 'raw.wav'), '-r', '16000', '-c', '1', '-b', '16', join(dir, 'said.wav')]);
  return readFileSync(join(dir, 'said.wav'));
}

// Every entry below `root` (links not followed) with its mode.
function walk(root) {
  const out = [];
  const visit = (path) => {
    for (const entry of readdirSync(path, { withFileTypes: true })) {
      const full = join(path, entry.name);
      if (entry.isSymbolicLink()) continue;
      out.push({ path: full, directory: entry.isDirectory(), mode: lstatSync(full).mode & 0o7777 });
      if (entry.isDirectory()) visit(full);
    }
  };
  if (existsSync(root)) visit(root);
  return out;
}

// The folder the backend keeps an account in: the one whose id file names it.
function accountFolder(dataHome, user) {
  const users = join(dataHome, 'zorvs', 'users');
  const folder = readdirSync(users).find((d) => existsSync(join(users, d, 'user_id')) &&
    readFileSync(join(users, d, 'user_id'), 'utf8').trim() === user);
  assert.ok(folder, `a folder for ${user}`);
  return join(users, folder);
}

const newZorv = (who, voiceModel) => ({
  userId: who.user, name: who.zorv, genesisPrompt: 'Answers briefly.', aiProvider: 'ollama', aiModel: 'llama3.2',
  voiceModel, ownerPubkey: '', password: who.password, encryptGenesis: false, favoriteColor: '#44aaff', generateAvatar: true,
});

test('signed in as alice, bob\'s audio is refused; no audio is left and nothing is open; signed out, no passwordless change', async () => {
  const model = await startChatModelServer({ reply: () => REPLY });
  const players = stubAudioPlayers(1);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: model.url, PATH: `${players.dir}:${process.env.PATH}` });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'boundary' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    // Each account's creation signs it in, so each makes its Zorv in turn.
    const made = [];
    for (const [who, voice] of [[BOB, ''], [ALICE, 'kokoro:af_heart']]) {
      assert.equal((await invokePaced(driver, 'create_user_account', { userId: who.user, password: who.password })).success, true);
      made.push(await invokePaced(driver, 'create_zorv', newZorv(who, voice)));
    }
    const [bramble, echo] = made;
    assert.ok(bramble.zorv_id && echo.zorv_id, JSON.stringify([bramble, echo]));

    // Bob's spoken reply and his recording, where the backend keeps them.
    const bob = accountFolder(home.env.XDG_DATA_HOME, BOB.user);
    const bobReply = join(bob, 'zorvs', bramble.zorv_id, 'speech', 'reply_chunk_1.wav');
    const bobSample = join(bob, 'audio', 'voices', 'sample_1_ab.wav');
    const wav = spokenWav('hello world');
    for (const path of [bobReply, bobSample]) {
      mkdirSync(join(path, '..'), { recursive: true, mode: 0o700 });
      writeFileSync(path, wav, { mode: 0o600 });
    }
    const alice = accountFolder(home.env.XDG_DATA_HOME, ALICE.user);
    const aliceOwn = join(alice, 'zorvs', echo.zorv_id, 'speech', 'own_chunk_1.wav');
    mkdirSync(join(aliceOwn, '..'), { recursive: true, mode: 0o700 });
    writeFileSync(aliceOwn, wav, { mode: 0o600 });

    await driver.request('POST', driver.s('/refresh'), {});
    await signInAs(driver, ALICE.user, ALICE.password);
    // Her own reply is read; bob's, and his sample under either account's name, are not.
    const own = await invokeIn(driver, 'get_audio_base64', { filePath: aliceOwn });
    assert.ok(own === `data:audio/wav;base64,${wav.toString('base64')}`, `her own reply is read: ${String(own).slice(0, 40)}`);
    await assert.rejects(invokeIn(driver, 'get_audio_base64', { filePath: bobReply }), /outside the application's audio/);
    await assert.rejects(invokeIn(driver, 'transcribe_audio', { userId: BOB.user, audioPath: bobSample }),
      /Access denied: transcribe_audio names an account other than the signed-in one/);
    await assert.rejects(invokeIn(driver, 'transcribe_audio', { userId: ALICE.user, audioPath: bobSample }),
      /outside this user's voice directory/);
    assert.ok(existsSync(bobReply) && existsSync(bobSample), 'bob\'s files are untouched');
    // A change of her own with no password: the running session's proof carries it.
    const trust = await invokeIn(driver, 'update_trust_personality', { userId: ALICE.user, zorvId: echo.zorv_id, trustProfile: 'social' });
    assert.notEqual(trust?.success, false, JSON.stringify(trust));
    rmSync(aliceOwn);  // planted by the test, not the app's to remove

    // A dictated message and a spoken reply.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard(ALICE.zorv));
    await driver.waitFor(pageHas(`Start a conversation with ${ALICE.zorv}`), { what: 'empty chat' });
    await click(driver, inSingleChat('//button[@title="Start voice input"]'), { timeout: 20000 });
    await driver.waitFor(`!!document.querySelector('button[title="Stop recording"]')`, { what: 'dictating' });
    assert.equal(await driver.execute('return window.__zorvsFeedSpeech(arguments[0])', [[...wav]]), 1);
    await driver.waitFor(`/hello\\s+world/i.test(document.querySelector('input[placeholder="Message ${ALICE.zorv}..."]').value)`,
      { timeout: 60000, what: 'dictated words in the input' });
    await click(driver, inSingleChat('//button[normalize-space()="Send"]'));
    await driver.waitFor(`${messagesOf('zorv')}.some((m) => m.includes(${text(REPLY)}))`, { timeout: 60000, what: 'the reply' });
    await windowShot(driver, x.display, 'boundary-1-dictated-and-answered');
    for (const deadline = Date.now() + 30000; Date.now() < deadline && players.played().length === 0;) await sleep(100);
    assert.equal(players.played().length, 1, 'the reply was spoken');

    // Once playback has ended no WAV is left under the data home.
    const wavs = () => walk(home.env.XDG_DATA_HOME).filter((e) => !e.directory && /\.wav$/i.test(e.path))
      .map((e) => e.path).filter((p) => p !== bobReply && p !== bobSample);
    for (const deadline = Date.now() + 30000; Date.now() < deadline && wavs().length > 0;) await sleep(200);
    assert.deepEqual(wavs(), [], 'audio left in the clear');
    // Nothing the app or its web view made under the data and cache homes is open to others.
    const open = [...walk(home.env.XDG_DATA_HOME), ...walk(home.env.XDG_CACHE_HOME)]
      .filter((e) => (e.directory ? e.mode & ~0o700 : e.mode & ~0o600) !== 0)
      .map((e) => `${e.mode.toString(8)} ${e.path}`);
    assert.deepEqual(open, [], 'folders above 0700 or files above 0600');

    // Reloaded without Logout: the new page is signed in as nobody, and the
    // running session's proof went with the old one, so the same change is refused.
    const passwordless = () => invokeIn(driver, 'update_trust_personality', { userId: ALICE.user, zorvId: echo.zorv_id, trustProfile: 'family' });
    await driver.execute('window.__pageBefore = true; location.reload()');
    await driver.waitFor(`!window.__pageBefore && ${pageHas('Sign in to your account')}`, { timeout: 60000, what: 'the reloaded page' });
    await assert.rejects(passwordless(), /Access denied/);
    await signInAs(driver, ALICE.user, ALICE.password);
    const again = await invokeIn(driver, 'update_trust_personality', { userId: ALICE.user, zorvId: echo.zorv_id, trustProfile: 'social' });
    assert.notEqual(again?.success, false, JSON.stringify(again));

    // Signed out: the page is replaced by a fresh one and the session's proof
    // is gone with it, so the same change is refused.
    await driver.execute('window.__pageBefore = true');
    // The click's own answer may be lost with the page it ended: the fresh page is what counts.
    await click(driver, '//button[@title="Logout"]').catch(() => {});
    await driver.waitFor(`!window.__pageBefore && ${pageHas('Sign in to your account')}`, { timeout: 60000, what: 'signed out in a fresh page' });
    await assert.rejects(passwordless(), /Access denied/);
  } finally {
    await driver.close();
    model.server.close();
    await x.stop();
  }
});
