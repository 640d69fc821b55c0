import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ARTIFACTS, Driver, startDisplay, freshHome, listWindows, readText, sleep, text, pageHas, button, byPlaceholder, click,
  element, type, invokeIn, mainLayoutShown, createAccountThroughWizard, answerFileDialog,
  windowShot, signInAs, stubAudioPlayers, closeWindow,
} from './harness.mjs';

const USER = 'chat_user';
const PASSWORD = 'chat pass 77';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');
const MODEL = 'llama3.2';

const GREETING = ['Hello there, traveller.', 'I am Echo, your Zorv.', 'I keep what we say in my chain.', 'Ask me anything.'];
const STORY = Array.from({ length: 8 }, (_, k) => `This is part ${k + 1} of a long story about the sea.`);
const AFTER_STOP = ['Of course, I will stop.', 'What next?'];
const AFTER_TOOL = ['The clock says it is daytime in UTC.', 'Anything else?'];
const DESCRIPTION = 'A red square sits on a plain white ground.';
// A player's turn: long enough to look at the screen while one sentence plays.
const PLAY_SECONDS = 2;

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const zorvMessages = `[...document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]')].map((m) => m.innerText)`;
const streamText = `document.querySelector('[data-testid=stream-bubble]')?.innerText ?? ''`;

// The local model server's protocol: /api/chat streamed as NDJSON (each line
// in two writes), /api/tags and /api/embed. A message asking for the time gets
// a tool call first; a message carrying images gets their description.
function startModelServer() {
  const calls = [];
  const firstTokenAt = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      calls.push({ method: req.method, url: req.url, body: json });
      if (req.method === 'GET' && req.url === '/') {
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Ollama is running');
      } else if (req.method === 'GET' && req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: `${MODEL}:latest`, model: `${MODEL}:latest`, size: 1 }] }));
      } else if (req.method === 'POST' && req.url === '/api/embed') {
        const inputs = Array.isArray(json.input) ? json.input : [json.input ?? ''];
        const embeddings = inputs.map((s) => { const v = new Array(8).fill(0); for (const c of String(s)) v[c.charCodeAt(0) % 8] += 1; return v; });
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ model: json.model, embeddings }));
      } else if (req.method === 'POST' && req.url === '/api/chat') {
        await answerChat(json, res, firstTokenAt);
      } else {
        res.writeHead(404).end('404 page not found');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, calls, firstTokenAt, url: `http://127.0.0.1:${server.address().port}` })));
}

function replyFor(messages) {
  const user = [...messages].reverse().find((m) => m.role === 'user');
  const said = String(user?.content ?? '');
  if (messages.some((m) => Array.isArray(m.images) && m.images.length > 0)) return { sentences: [DESCRIPTION] };
  if (/what time/i.test(said) && !messages.some((m) => m.role === 'tool')) return { tool: { name: 'get_current_time', arguments: {} } };
  if (/what time/i.test(said)) return { sentences: AFTER_TOOL };
  if (/story/i.test(said)) return { sentences: STORY };
  if (/stop/i.test(said)) return { sentences: AFTER_STOP };
  return { sentences: GREETING };
}

async function answerChat(body, res, firstTokenAt) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const reply = replyFor(messages);
  const line = (message, done = false, extra = {}) => JSON.stringify({ model: body.model, created_at: new Date().toISOString(), message, done, ...extra }) + '\n';
  const write = async (chunk) => {
    if (res.destroyed) return false;
    const half = Math.floor(chunk.length / 2);
    res.write(chunk.slice(0, half));
    await sleep(3);
    res.write(chunk.slice(half));
    await sleep(8);
    return !res.destroyed;
  };
  res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
  if (reply.tool) {
    await write(line({ role: 'assistant', content: '', tool_calls: [{ function: reply.tool }] }));
  } else {
    const tokens = reply.sentences.join(' ').split(/(?=\s)/);
    for (const [index, token] of tokens.entries()) {
      if (index === 0) firstTokenAt.push(Date.now());
      if (!(await write(line({ role: 'assistant', content: token })))) return;
    }
  }
  res.end(line({ role: 'assistant', content: '' }, true, { done_reason: 'stop', prompt_eval_count: 42, eval_count: 7 }).trimEnd());
}

const stubPlayers = () => stubAudioPlayers(PLAY_SECONDS);


const signIn = (driver) => signInAs(driver, USER, PASSWORD);

const INPUT = `//input[@placeholder="Message Echo..."]`;
// The group chat shares the tab (hidden and inert): its buttons have the same names.
const inSingleChat = (xpath) => `//div[@data-testid="chat-local"]/div[@data-visible="true"]${xpath}`;
const pressEnter = async (driver) => driver.request('POST', driver.s(`/element/${await element(driver, INPUT)}/value`), { text: '\uE007' });

async function sendMessage(driver, message) {
  await driver.waitFor(`!document.querySelector('input[placeholder="Message Echo..."]').disabled`, { what: 'input enabled' });
  await type(driver, INPUT, message);
  await pressEnter(driver);
}

const chunkNumber = (line) => Number(/_chunk_(\d+)\.wav$/.exec(line)?.[1]);
const stemOf = (line) => /([^/]+)_chunk_\d+\.wav$/.exec(line)?.[1];

test('a conversation with one Zorv: streamed speech, interruption, an image, a tool, and anchoring on exit', async () => {
  const fake = await startModelServer();
  const players = stubPlayers();
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${players.dir}:${process.env.PATH}` });
  const picture = join(mkdtempSync(join(tmpdir(), 'zorvs-pictures-')), 'red-square.png');
  execFileSync('convert', ['-size', '320x240', 'xc:white', '-fill', '#dd2222', '-draw', 'rectangle 100,60 220,180', picture]);
  let driver;
  let zorvId;
  try {
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'chat' });
    try {
      await driver.newSession();
      await createAccountThroughWizard(driver, { user: USER, password: PASSWORD, pinata: PINATA_JWT });
      const echo = await invokeIn(driver, 'create_zorv', {
        userId: USER, name: 'Echo', genesisPrompt: 'A patient listener who answers briefly.', aiProvider: 'ollama', aiModel: MODEL,
        voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#ff9900',
        avatarFile: null, generateAvatar: false, avatarStyle: null,
      });
      zorvId = echo.zorv_id;
      assert.ok(zorvId, JSON.stringify(echo));
      // The roster is read at sign-in: a reload ends the session, so sign in again.
      await driver.request('POST', driver.s('/refresh'), {});
      await signIn(driver);

      await click(driver, tab('Chat'));
      await click(driver, rosterCard('Echo'));
      await driver.waitFor(pageHas('Start a conversation with Echo'), { what: 'empty chat' });
      // Focus moves once the screen has mounted, a frame after its text shows.
      await driver.waitFor(`document.activeElement?.placeholder === 'Message Echo...'`, { timeout: 5000, what: 'the input has focus' });
      await windowShot(driver, x.display, 'chat-1-empty');

      // A streamed reply: the text on screen follows the sentence being played.
      await sendMessage(driver, 'Hello, who are you?');
      const samples = [];
      let midShot = false;
      for (const deadline = Date.now() + 60000; Date.now() < deadline;) {
        const shown = await driver.execute(`return ${streamText}`);
        // A player logs a moment after its sentence starts showing: read the log a little later.
        await sleep(100);
        const played = players.played().map(chunkNumber);
        samples.push({ shown, played });
        if (!midShot && played.length === 2 && shown.length > GREETING[0].length) {
          midShot = true;
          await windowShot(driver, x.display, 'chat-2-streaming');
        }
        if ((await driver.execute(`return ${zorvMessages}.length`)) >= 1) break;
        await sleep(80);
      }
      const greeting = GREETING.join(' ');
      await driver.waitFor(`${zorvMessages}[0]?.includes(${text(GREETING[3])})`, { what: 'greeting in the transcript' });
      assert.deepEqual(players.played().map(chunkNumber), [1, 2, 3, 4], players.played().join('\n'));
      assert.ok(players.played().every((l) => l.startsWith('pw-play ')), 'the first player the probe finds plays');
      for (const line of players.played()) {
        const wav = readFileSync(players.copyOf(line.slice(line.indexOf(' ') + 1)));
        assert.equal(wav.subarray(0, 4).toString(), 'RIFF', `${line} is a spoken WAV`);
        assert.ok(wav.length > 1000, `${line} holds speech`);
      }
      // Once heard, a reply's audio is gone from the data home.
      for (const line of players.played()) {
        const path = line.slice(line.indexOf(' ') + 1);
        for (const deadline = Date.now() + 30000; Date.now() < deadline && existsSync(path);) await sleep(50);
        assert.ok(!existsSync(path), `${path} was removed once played`);
      }
      for (const { shown, played } of samples) {
        if (shown === '') continue;
        assert.ok(greeting.startsWith(shown.trim()) || shown.trim() === greeting, `shown text is a prefix of the reply: ${shown}`);
        // Never ahead of the sentence being played.
        const heard = GREETING.slice(0, played.length).join(' ');
        assert.ok(shown.trim().length <= heard.length, `shown "${shown}" while chunks ${played} played`);
      }
      assert.ok(samples.some((s) => s.shown !== '' && s.shown.length < greeting.length), 'the text was seen partly shown');
      await windowShot(driver, x.display, 'chat-3-greeting');

      // Typing during playback cuts the reply short; what was heard stays, marked.
      // The count of heard characters the page sends with the stop, as sent.
      await driver.execute(`window.__spoken = [];
        const handler = window.webkit.messageHandlers.zorvs;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (message) => {
          const call = JSON.parse(message);
          if (call.cmd === 'cancel_stream') window.__spoken.push(call.args.spokenChars);
          return post(message);
        };`);
      const before = players.played().length;
      await sendMessage(driver, 'Tell me a long story.');
      await driver.waitFor(`(${streamText}).includes('part 1')`, { timeout: 60000, what: 'the story under way' });
      await type(driver, INPUT, 'Stop, please.');
      for (const deadline = Date.now() + 60000; players.played().length === before; await sleep(20)) {
        assert.ok(Date.now() < deadline, 'the story began to play');
      }
      const storyStem = stemOf(players.played()[before]);
      await pressEnter(driver);
      await driver.waitFor(`${zorvMessages}.some((m) => m.includes('*[interrupted]*'))`, { what: 'interrupted reply' });
      const cut = (await driver.execute(`return ${zorvMessages}`)).find((m) => m.includes('*[interrupted]*'));
      const spoken = await driver.execute('return window.__spoken');
      assert.equal(spoken.length, 1, JSON.stringify(spoken));
      // Heard: the whole sentences played, the one playing when Enter landed counted whole.
      const heard = STORY.join(' ').slice(0, spoken[0]);
      const sentencesHeard = STORY.findIndex((_, k) => STORY.slice(0, k + 1).join(' ') === heard) + 1;
      assert.ok(sentencesHeard >= 1, `heard whole sentences: "${heard}"`);
      assert.ok(cut.includes(heard) && !cut.includes(STORY[sentencesHeard] ?? '\0'), cut);
      await driver.waitFor(`${zorvMessages}.some((m) => m.includes(${text(AFTER_STOP[1])}))`, { timeout: 60000, what: 'answer after the stop' });
      // The stored reply holds exactly what was heard.
      const { session_blocks: sessionBlocks } = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId, password: PASSWORD, limit: 100 });
      const storedStory = sessionBlocks.map((b) => b.content).filter((c) => c?.message_type === 'zorv_to_human' && c.user_message === 'Tell me a long story.');
      assert.deepEqual(storedStory.map((c) => c.response), [`${heard}\n\n*[interrupted]*`], JSON.stringify(sessionBlocks).slice(0, 3000));
      // The rest of the story was never spoken: the player was stopped and no
      // later sentence followed (the next may have started as Enter landed).
      const storyPlayed = players.played().filter((l) => stemOf(l) === storyStem).map(chunkNumber);
      assert.deepEqual(storyPlayed, storyPlayed.map((_, i) => i + 1), players.played().join('\n'));
      assert.ok(storyPlayed.length >= sentencesHeard && storyPlayed.length <= sentencesHeard + 1,
        `${sentencesHeard} sentences heard, chunks ${storyPlayed} played`);
      await windowShot(driver, x.display, 'chat-4-interrupted');

      // An image through the attach button's file dialog: its description comes back.
      await driver.waitFor(`!document.querySelector('[data-testid=chat-local] > [data-visible=true] button[title="Upload file or image"]').disabled`, { what: 'attach enabled' });
      await click(driver, inSingleChat('//button[@title="Upload file or image"]'));
      await answerFileDialog(x.display, 'Open File', picture);
      await driver.waitFor(`document.querySelectorAll('[data-testid=attachment] img').length === 1`, { what: 'attached image' });
      await windowShot(driver, x.display, 'chat-5-attached');
      await click(driver, inSingleChat(button('Send')));
      await driver.waitFor(`${zorvMessages}.some((m) => m.includes(${text(DESCRIPTION)}))`, { timeout: 60000, what: 'image description' });
      const described = fake.calls.find((c) => c.url === '/api/chat' && c.body.messages?.some((m) => m.images?.length));
      assert.ok(described, 'the model was shown the image');
      await driver.waitFor(`document.activeElement?.placeholder === 'Message Echo...'`, { what: 'the input focused again after Send' });
      await windowShot(driver, x.display, 'chat-6-described');

      // A tool call shows as a card beside the reply.
      await sendMessage(driver, 'What time is it?');
      await driver.waitFor(`${zorvMessages}.some((m) => m.includes(${text(AFTER_TOOL[1])}))`, { timeout: 60000, what: 'answer after the tool' });
      await driver.waitFor(`[...document.querySelectorAll('[data-testid=tool-call-card]')].some((c) => c.innerText.length > 0)`, { what: 'tool card' });
      const card = await driver.execute(`return document.querySelector('[data-testid=tool-call-card]').innerText`);
      assert.match(card, /time|clock/i, card);
      await windowShot(driver, x.display, 'chat-7-tool');

      // Closing asks about the open session; Anchor saves it and the application ends.
      const main = listWindows(x.display).find((w) => w.name === 'Zorvs' && w.width > 700);
      closeWindow(x.display, main.id);
      await driver.waitFor(pageHas('Save Your Conversation?'), { what: 'exit dialog' });
      await driver.waitFor(`document.activeElement?.getAttribute('role') === 'dialog'`, { timeout: 5000, what: 'the dialog has the focus' });
      await windowShot(driver, x.display, 'chat-8-exit-dialog');
      await click(driver, button('Anchor'));
      let gone = false;
      for (let i = 0; i < 600 && !gone; i++) {
        gone = !listWindows(x.display).some((w) => w.name === 'Zorvs');
        if (!gone) await sleep(100);
      }
      assert.ok(gone, 'the application ended after anchoring');
    } catch (error) {
      try { console.log(await driver.execute('return document.body.innerText')); } catch {}
      console.log(players.played().join('\n'));
      throw error;
    } finally {
      await driver.close();
    }

    // The next start, same home: the conversation is in permanent memory.
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'chat-again' });
    try {
      await driver.newSession();
      await signIn(driver);
      const blocks = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId, password: PASSWORD, limit: 100 });
      // Block 0 is the genesis block; the anchored conversation follows it with numbers of its own.
      const permanent = blocks.permanent_blocks ?? [];
      const numbers = permanent.map((b) => b.block_number);
      assert.ok(numbers.every((n) => Number.isInteger(n) && n >= 0), JSON.stringify(numbers));
      assert.equal(new Set(numbers).size, numbers.length, `distinct numbers: ${numbers}`);
      for (const said of ['Hello, who are you?', 'Stop, please.', 'What time is it?']) {
        const holding = permanent.filter((b) => JSON.stringify(b).includes(said));
        assert.ok(holding.length >= 1 && holding.every((b) => b.block_number >= 1), `${said} anchored: ${JSON.stringify(permanent).slice(0, 3000)}`);
      }
      assert.equal((blocks.session_blocks ?? []).length, 0, 'nothing left in the session');
      const session = await invokeIn(driver, 'check_sessions', { userId: USER, zorvId });
      assert.equal(session.has_session, false, JSON.stringify(session));
    } finally {
      await driver.close();
    }
  } finally {
    x.stop();
    fake.server.close();
  }
});
