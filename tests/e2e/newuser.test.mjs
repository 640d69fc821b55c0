// A new user's roads: the onboarding wizard by keyboard alone at 1280×720 with
// no model server answering; a spoken reply kept through the visualizer key and
// a Chat Mode switch; tool cards on the turn that called the tool; a group turn
// stored under its speaker, and a group conversation that rests by itself; at
// 1280×720 the visualizer switched on from the card, a playback problem, and the
// card's dialogs and editors by focus and refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, freePort, listWindows, sleep, text, pageHas, button, click, element, type, invokeIn,
  invokePaced, signInAs, windowShot, stubAudioPlayers, ctrlClick, mainLayoutShown, createAccountThroughWizard, until,
} from './harness.mjs';

const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');
const STORY = Array.from({ length: 16 }, (_, k) => `Part ${k + 1} of the story tells of the sea.`);
const AFTER_TOOL = ['The clock says it is daytime.', 'Anything else?'];

// ---- keys through the X server, as a keyboard gives them ---------------------

function appWindow(display) {
  const main = listWindows(display).find((w) => w.name === 'Zorvs' && w.width > 700);
  if (!main) throw new Error('no application window');
  return main.id;
}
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
async function typeKeys(driver, display, value, field) {
  const env = { ...process.env, DISPLAY: display };
  execFileSync('xdotool', ['windowfocus', '--sync', appWindow(display)], { env });
  execFileSync('xdotool', ['type', '--delay', '25', value], { env });
  await driver.waitFor(`(${field})?.value === ${text(value)}`, { what: `"${value}" typed` });
}
const focused = (expression) => `(document.activeElement === (${expression}))`;
const activeLabel = `(document.activeElement?.id || document.activeElement?.getAttribute('aria-label') || document.activeElement?.innerText || document.activeElement?.tagName || '').slice(0, 60)`;
async function tabTo(driver, display, target, { back = false, limit = 40, what = target } = {}) {
  for (let i = 0; i < limit; i++) {
    if (await driver.execute(`return ${focused(target)}`)) return i;
    await press(driver, display, back ? 'shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${what}; the focus is on ${await driver.execute(`return ${activeLabel}`)}`);
}
const byId = (id) => `document.getElementById(${text(id)})`;
const buttonNamed = (start) => `[...document.querySelectorAll('button')].find((b) => b.innerText.trim().startsWith(${text(start)}))`;
// Within the window, not below it: the bottom of the element is above the window's.
const inSight = (expression) => `(() => { const r = (${expression})?.getBoundingClientRect(); return !!r && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight; })()`;

test('the onboarding wizard by Tab and Enter alone at 1280×720, with no model server answering', async () => {
  const x = await startDisplay({ monitors: [[1280, 720]] });
  // Nothing listens at the setting's address, and no Ollama is installed.
  const nowhere = `http://127.0.0.1:${await freePort()}`;
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: nowhere });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'newuser-wizard' });
  try {
    await driver.newSession();
    await driver.request('POST', driver.s('/window/rect'), { x: 0, y: 0, width: 1280, height: 720 });
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    await click(driver, button('Create New Account'));
    await driver.waitFor(pageHas('Welcome to Zorvs AI'), { what: 'wizard' });
    // Each step takes the focus: here its button.
    await driver.waitFor(focused(buttonNamed('Get Started')), { timeout: 5000, what: 'Get Started focused' });
    assert.ok(await driver.execute(`return ${inSight(buttonNamed('Get Started'))}`), 'Get Started is in the window');
    await windowShot(driver, x.display, 'newuser-1-welcome-1280');
    await press(driver, x.display, 'Return');

    await driver.waitFor(focused(byId('wizard-username')), { timeout: 5000, what: 'the username field focused' });
    await typeKeys(driver, x.display, 'newcomer', byId('wizard-username'));
    await tabTo(driver, x.display, byId('wizard-password'), { what: 'the password field' });
    await typeKeys(driver, x.display, 'short1', byId('wizard-password'));
    await tabTo(driver, x.display, byId('wizard-confirm'), { what: 'the confirmation field' });
    await typeKeys(driver, x.display, 'short1', byId('wizard-confirm'));
    // A refusal in words, in one line.
    await driver.waitFor(pageHas('Password must be at least 8 characters'), { what: 'the 8-character rule said' });
    assert.ok(await driver.execute(`return ${inSight(buttonNamed('Create Account'))}`), 'Create Account is in the window');
    await windowShot(driver, x.display, 'newuser-2-short-password-1280');
    await press(driver, x.display, 'shift+Tab', 'shift+Tab', 'ctrl+a');
    await typeKeys(driver, x.display, 'long enough 9', byId('wizard-password'));
    await tabTo(driver, x.display, byId('wizard-confirm'), { what: 'the confirmation field' });
    await press(driver, x.display, 'ctrl+a');
    await typeKeys(driver, x.display, 'long enough 9', byId('wizard-confirm'));
    await press(driver, x.display, 'Return');

    // Step 3: no server answers; the box says why and how to get one, the tip says what is true.
    await driver.waitFor(pageHas('AI Provider Setup'), { timeout: 60000, what: 'provider step' });
    await driver.waitFor(`document.querySelector('[data-testid=ollama-reason]')?.innerText.includes('not answering')`, { what: 'the reason shown' });
    const box = await driver.execute(`return document.querySelector('[data-testid=ollama-wizard-box]').innerText`);
    assert.match(box, /Not Running/);
    assert.match(box, /install it from ollama\.com/);
    assert.ok(!(await driver.execute(`return document.body.innerText.includes('already bundled')`)), 'no tip about a bundled Ollama');
    assert.ok(await driver.execute(`return ${focused(byId('api-key-openai'))}`), `the first key field is focused, not ${await driver.execute(`return ${activeLabel}`)}`);
    // "Start Ollama" by keyboard: it is not installed here, and the box says so.
    await tabTo(driver, x.display, buttonNamed('Start Ollama'), { back: true, what: 'Start Ollama' });
    await press(driver, x.display, 'Return');
    await driver.waitFor(`document.querySelector('[data-testid=ollama-reason]')?.innerText.startsWith('Ollama is not installed on this computer.')`, { timeout: 20000, what: 'not installed, said' });
    assert.match(await driver.execute(`return document.querySelector('.wizard-ollama-badge').innerText`), /Error/);
    // The step's buttons stay in the window; the body scrolls.
    assert.ok(await driver.execute(`return ${inSight(buttonNamed('Continue'))}`), 'Continue is in the window');
    assert.ok(await driver.execute(`return ${inSight(buttonNamed('Skip for now'))}`), 'Skip is in the window');
    assert.ok(await driver.execute(`return (() => { const c = document.querySelector('.wizard-content'); return c.scrollHeight > c.clientHeight; })()`), 'the body scrolls');
    // Scrolled to its foot, the body keeps the step's title in sight, clear of the progress bar, and nothing
    // scrolled shows over it.
    await driver.execute(`const c = document.querySelector('.wizard-content'); c.scrollTop = c.scrollHeight;`);
    await driver.waitFor(`(() => { const c = document.querySelector('.wizard-content'); return c.scrollTop + c.clientHeight >= c.scrollHeight - 1; })()`, { what: 'the body scrolled down' });
    const title = await driver.execute(`return (() => {
      const t = document.querySelector('.wizard-step-title').getBoundingClientRect();
      const bar = document.querySelector('.wizard-progress').getBoundingClientRect();
      const top = document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2);
      return { top: t.top, barBottom: bar.bottom, onTop: top?.closest('.wizard-step-title') ? 'the title' : (top?.className || top?.tagName) };
    })()`);
    assert.ok(title.top >= title.barBottom - 1 && title.onTop === 'the title', JSON.stringify(title));
    await windowShot(driver, x.display, 'newuser-3-no-ollama-1280');
    await tabTo(driver, x.display, byId('api-key-openai'), { what: 'the first key field' });
    await press(driver, x.display, 'Return');

    await driver.waitFor(pageHas('Pinata IPFS Setup'), { what: 'pinning step' });
    await driver.waitFor(focused(byId('wizard-pinata')), { timeout: 5000, what: 'the token field focused' });
    await typeKeys(driver, x.display, PINATA_JWT, byId('wizard-pinata'));
    assert.ok(await driver.execute(`return ${inSight(buttonNamed('Continue'))}`), 'Continue is in the window');
    await press(driver, x.display, 'Return');

    await driver.waitFor(pageHas("You're All Set!"), { what: 'completion step' });
    await driver.waitFor(focused(buttonNamed('Get Started')), { timeout: 5000, what: 'Get Started focused' });
    assert.ok(await driver.execute(`return ${inSight(buttonNamed('Get Started'))}`), 'Get Started is in the window');
    await windowShot(driver, x.display, 'newuser-4-done-1280');
    await press(driver, x.display, 'Return');
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });

    // The native check asks the server the backend's setting names, which does not answer.
    assert.deepEqual(await invokeIn(driver, 'check_ollama_status', {}), { running: false, models: [] });
  } catch (error) {
    await windowShot(driver, x.display, 'newuser-wizard-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
  }
});

// ---- a model server speaking the local server's protocol --------------------

function startModelServer() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      if (req.method === 'GET' && req.url === '/') return res.writeHead(200).end('Ollama is running');
      if (req.url === '/api/tags') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: 'llama3.2:latest' }] }));
      if (req.url === '/api/embed') {
        const inputs = Array.isArray(json.input) ? json.input : [json.input ?? ''];
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ embeddings: inputs.map(() => [1, 0, 0, 0]) }));
      }
      if (req.url !== '/api/chat') return res.writeHead(404).end();
      const messages = Array.isArray(json.messages) ? json.messages : [];
      const said = String([...messages].reverse().find((m) => m.role === 'user')?.content ?? '');
      const line = (message, done = false) => JSON.stringify({ model: json.model, message, done, ...(done ? { done_reason: 'stop', prompt_eval_count: 30, eval_count: 9 } : {}) }) + '\n';
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      if (/what time/i.test(said) && !messages.some((m) => m.role === 'tool')) {
        res.write(line({ role: 'assistant', content: '', tool_calls: [{ function: { name: 'get_current_time', arguments: {} } }] }));
        return res.end(line({ role: 'assistant', content: '' }, true));
      }
      const sentences = /what time/i.test(said) ? AFTER_TOOL : /story/i.test(said) ? STORY
        : said.includes('conversation so far') ? [`${said.length % 2 ? 'Indeed' : 'Quite so'}, I hear you.`] : ['Hello! It is good to meet you.'];
      for (const token of sentences.join(' ').split(/(?=\s)/)) {
        if (res.destroyed) return;
        res.write(line({ role: 'assistant', content: token }));
        await sleep(5);
      }
      res.end(line({ role: 'assistant', content: '' }, true));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const INPUT = `//input[@placeholder="Message Echo..."]`;
const zorvMessages = `[...document.querySelectorAll('[data-testid=chat-local] > [data-visible=true] [data-testid=chat-message][data-sender=zorv]')]`;
// Each reply with the number of tool cards standing just above it.
const repliesWithCards = `${zorvMessages}.map((m) => ({ text: m.innerText, cards: m.previousElementSibling?.dataset.testid === 'tool-cards'
  ? m.previousElementSibling.querySelectorAll('[data-testid=tool-call-card]').length : 0 }))`;
const overlayShown = `!!document.querySelector('[data-testid=visualizer-overlay]')`;
const streamText = `document.querySelector('[data-testid=stream-bubble]')?.innerText ?? ''`;
const pressEnterIn = async (driver, xpath) => driver.request('POST', driver.s(`/element/${await element(driver, xpath)}/value`), { text: '\uE007' });

test('a spoken reply survives V and a Chat Mode switch; tool cards on their own turn; a group turn under its speaker', async () => {
  const fake = await startModelServer();
  // Two seconds a sentence: the story is still being spoken after the steps taken during it.
  const players = stubAudioPlayers(2);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${players.dir}:${process.env.PATH}` });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'newuser-chat' });
  const USER = 'roads_user';
  const PASSWORD = 'roads pass 61';
  try {
    await driver.newSession();
    await createAccountThroughWizard(driver, { user: USER, password: PASSWORD, pinata: PINATA_JWT });
    const ids = {};
    for (const [name, voice] of [['Echo', 'kokoro:af_heart'], ['Orion', 'kokoro:am_adam']]) {
      const made = await invokePaced(driver, 'create_zorv', {
        userId: USER, name, genesisPrompt: `${name} answers briefly.`, aiProvider: 'ollama', aiModel: 'llama3.2',
        voiceModel: voice, ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#ff9900',
        avatarFile: null, generateAvatar: false, avatarStyle: null,
      });
      assert.ok(made.zorv_id, JSON.stringify(made));
      ids[name] = made.zorv_id;
    }
    // Echo's visualizer is on, as it was for the user who lost the story: V then switches a shown overlay off and on.
    const visualizer = await invokeIn(driver, 'save_visualizer_settings', {
      userId: USER, zorvId: ids.Echo, password: PASSWORD, settings: JSON.stringify({
        enabled: true, waveform_style: 1, color_theme: 'zorv-color', gradient_style: 'gradient-dark', sensitivity: 50,
        animation_smoothness: 'medium', audio_offset_ms: 0, frequency_range: 20, output_monitor: 0,
      }),
    });
    assert.notEqual(visualizer?.success, false, JSON.stringify(visualizer));
    await driver.request('POST', driver.s('/refresh'), {});
    await signInAs(driver, USER, PASSWORD);
    await click(driver, tab('Chat'));
    await click(driver, rosterCard('Echo'));
    await driver.waitFor(`document.activeElement?.placeholder === 'Message Echo...'`, { timeout: 10000, what: 'the input focused' });

    // 1. A long spoken story; V twice while it plays, then P2P Network and back to Local.
    await type(driver, INPUT, 'Tell me a long story.');
    await pressEnterIn(driver, INPUT);
    await driver.waitFor(`(${streamText}).includes('Part 2')`, { timeout: 60000, what: 'the story under way' });
    await driver.waitFor(overlayShown, { timeout: 60000, what: 'the overlay while the story plays' });
    // The story being told stands below the band, not under it.
    assert.ok(await driver.execute(`return (() => {
      const o = document.querySelector('[data-testid=visualizer-overlay]').getBoundingClientRect();
      const bubble = document.querySelector('[data-testid=stream-bubble]').getBoundingClientRect();
      return bubble.top >= o.bottom - 1;
    })()`), 'the story is below the visualizer band');
    // The keys go to the page, not the message field.
    await driver.execute(`document.activeElement?.blur()`);
    await press(driver, x.display, 'v');
    await driver.waitFor(`!${overlayShown}`, { what: 'the overlay switched off' });
    await press(driver, x.display, 'v');
    await click(driver, button('P2P Network'));
    await driver.waitFor(`!document.querySelector('[data-testid=chat-p2p]').classList.contains('hidden')`, { what: 'P2P shown' });
    await click(driver, button('Local'));
    await driver.waitFor(`!document.querySelector('[data-testid=chat-local]').classList.contains('hidden')`, { what: 'Local shown' });
    await windowShot(driver, x.display, 'newuser-5-story-playing');
    // Another Zorv chosen while the story is still spoken: the story is Echo's, shown only in Echo's chat,
    // and it joins Echo's transcript when it has been spoken.
    const storyChunksPlayed = () => players.played().filter((l) => /_chunk_\d+\.wav/.test(l)).length;
    assert.ok(storyChunksPlayed() < STORY.length, `the story still plays when Orion is chosen (${storyChunksPlayed()} chunks)`);
    await click(driver, rosterCard('Orion'));
    await driver.waitFor(`!!document.querySelector('input[placeholder="Message Orion..."]')`, { what: "Orion's chat" });
    const streamOwner = `document.querySelector('[data-testid=chat-local] [data-testid=chat-interface]')?.dataset.streamOwner`;
    assert.equal(await driver.execute(`return ${streamOwner}`), ids.Echo, 'the story is still being told');
    assert.equal(await driver.execute(`return ${streamText}`), '', "Echo's story is not drawn in Orion's chat");
    await windowShot(driver, x.display, 'newuser-5b-orion-while-echo-speaks');
    await driver.waitFor(`${streamOwner} === undefined`, { timeout: 120000, what: 'the story told to its end' });
    assert.ok(storyChunksPlayed() >= STORY.length, players.played().join('\n'));
    assert.deepEqual(await driver.execute(`return ${zorvMessages}.map((m) => m.innerText)`), [], "nothing of Echo's in Orion's transcript");
    await click(driver, rosterCard('Echo'));
    await driver.waitFor(`!!document.querySelector('input[placeholder="Message Echo..."]')`, { what: "Echo's chat again" });
    await driver.waitFor(`${zorvMessages}.some((m) => m.innerText.includes(${text(STORY[15])}))`, { timeout: 120000, what: 'the whole story in the transcript' });
    const story = (await driver.execute(`return ${repliesWithCards}`)).find((r) => r.text.includes(STORY[0]));
    assert.ok(story && STORY.every((s) => story.text.includes(s)), JSON.stringify(story));
    await windowShot(driver, x.display, 'newuser-6-story-kept');

    // 2. A story cut short by a question that calls a tool: the card stands on the answer only.
    await type(driver, INPUT, 'Tell me a long story.');
    await pressEnterIn(driver, INPUT);
    await driver.waitFor(`(${streamText}).includes('Part 1')`, { timeout: 60000, what: 'the second story under way' });
    await type(driver, INPUT, 'What time is it?');
    await pressEnterIn(driver, INPUT);
    await driver.waitFor(`${zorvMessages}.some((m) => m.innerText.includes(${text(AFTER_TOOL[1])}))`, { timeout: 60000, what: 'the answer after the tool' });
    await driver.waitFor(`${repliesWithCards}.some((r) => r.cards > 0)`, { what: 'a tool card' });
    const replies = await driver.execute(`return ${repliesWithCards}`);
    const cut = replies.find((r) => r.text.includes('*[interrupted]*'));
    const answer = replies.find((r) => r.text.includes(AFTER_TOOL[1]));
    assert.ok(cut, JSON.stringify(replies));
    assert.deepEqual([cut.cards, answer.cards], [0, 1], JSON.stringify(replies));
    assert.equal(replies.reduce((n, r) => n + r.cards, 0), 1, JSON.stringify(replies));
    await windowShot(driver, x.display, 'newuser-7-tool-card-on-its-turn');

    // 3. A group of Echo and Orion: each Zorv's chain holds the other's words under its name.
    await ctrlClick(driver, rosterCard('Orion'));
    const GROUP_INPUT = `//textarea[@placeholder="Message Echo & Orion..."] | //input[@placeholder="Message Echo & Orion..."]`;
    await driver.waitFor(`!!document.evaluate(${text(GROUP_INPUT)}, document, null, 9, null).singleNodeValue`, { what: 'the group chat' });
    await type(driver, GROUP_INPUT, 'Hello both!');
    await pressEnterIn(driver, GROUP_INPUT);
    const turns = `[...document.querySelectorAll('[data-testid=group-message]')].filter((m) => m.classList.contains('justify-start')).length`;
    await driver.waitFor(`${turns} >= 2`, { timeout: 90000, what: 'two group turns' });
    // It rests by itself: the conversation ends (its Stop goes) after a few turns.
    await driver.waitFor(`!document.evaluate(${text(button('Stop'))}, document, null, 9, null).singleNodeValue`, { timeout: 120000, what: 'the conversation at rest' });
    const spoken = await driver.execute(`return ${turns}`);
    assert.ok(spoken >= 2 && spoken <= 6, `${spoken} turns`);
    await windowShot(driver, x.display, 'newuser-8-group-at-rest');
    for (const [own, other] of [['Echo', 'Orion'], ['Orion', 'Echo']]) {
      const listed = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId: ids[own], password: PASSWORD, limit: 100 });
      const all = [...(listed.session_blocks ?? []), ...(listed.permanent_blocks ?? [])];
      const heard = all.filter((b) => b.block_type === 'MESSAGE').map((b) => ({ creator: b.creator, ...b.content }))
        .filter((c) => c.conversation_id && c.message_type !== 'zorv_to_human');
      if (heard.length === 0) console.log(own, JSON.stringify(all.map((b) => [b.block_number, b.block_type, b.content?.message_type, b.content?.conversation_id])));
      assert.ok(heard.some((c) => c.message_type === 'zorv_to_zorv' && c.speaker_name === other && c.creator === ids[other]),
        `${own} keeps ${other}'s words as ${other}'s: ${JSON.stringify(heard)}`);
      assert.ok(heard.every((c) => c.message_type !== 'human_to_zorv' || c.message_body === 'Hello both!'),
        `only the owner's words are the owner's: ${JSON.stringify(heard)}`);
    }
  } catch (error) {
    await windowShot(driver, x.display, 'newuser-chat-failure').catch(() => {});
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    console.log(players.played().join('\n'));
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }
});

// Players that take a while, as a real one would, or fail at once while the flag file is there.
function failablePlayers(seconds) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-players-'));
  const flag = join(dir, 'fail');
  for (const name of ['pw-play', 'ffplay', 'aplay']) {
    writeFileSync(join(dir, name), `#!/bin/sh
case "$1" in --help|-version) exit 0;; esac
[ -e ${JSON.stringify(flag)} ] && exit 1
exec sleep ${seconds}
`);
    chmodSync(join(dir, name), 0o755);
  }
  return { dir, fail: () => writeFileSync(flag, ''), mend: () => rmSync(flag, { force: true }) };
}

const cardOf = (name) => `//div[@data-sortable-id][.//h3[normalize-space()=${text(name)}]]`;
const faceOf = (name, face) =>
  `document.evaluate(${text(`//div[@data-testid="zorv-card"][.//h3[normalize-space()=${text(name)}]]`)}, document, null, 9, null).singleNodeValue?.dataset.face === ${text(String(face))}`;
// The card stands still: its fold and its faces' fades have ended, so a press lands where the button is.
const cardStill = (name) =>
  `document.evaluate(${text(`//div[@data-testid="zorv-card"][.//h3[normalize-space()=${text(name)}]]`)}, document, null, 9, null).singleNodeValue?.getAnimations({ subtree: true }).length === 0`;
const found = (xpath) => `!!document.evaluate(${text(xpath)}, document, null, 9, null).singleNodeValue`;
// Controls in sight that the given element's box lies over (its own excepted): with the element hidden for a
// moment, what the window shows at each overlapped control's middle is that control.
const controlsUnder = (expression) => `(() => {
  const over = (${expression}); const r = over.getBoundingClientRect();
  over.style.visibility = 'hidden';
  try {
    return [...document.querySelectorAll('button, input, textarea, [role=button], [role=switch]')]
      .filter((c) => !over.contains(c))
      .filter((c) => { const b = c.getBoundingClientRect(); return b.width > 0 && b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top; })
      .filter((c) => { const b = c.getBoundingClientRect(); const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2); return !!at && c.contains(at); })
      .map((c) => c.getAttribute('aria-label') || c.innerText || c.placeholder || c.tagName);
  } finally {
    over.style.visibility = '';
  }
})()`;

test('at 1280×720: the visualizer from the next reply, the transcript readable; a playback problem in its own place; the card by focus and refusal', async () => {
  const fake = await startModelServer();
  const players = failablePlayers(3);
  const x = await startDisplay({ monitors: [[1280, 720]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${players.dir}:${process.env.PATH}` });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'newuser-1280' });
  const USER = 'small_user';
  const PASSWORD = 'small pass 72';
  try {
    await driver.newSession();
    await driver.request('POST', driver.s('/window/rect'), { x: 0, y: 0, width: 1280, height: 720 });
    await createAccountThroughWizard(driver, { user: USER, password: PASSWORD, pinata: PINATA_JWT });
    const made = await invokePaced(driver, 'create_zorv', {
      userId: USER, name: 'Echo', genesisPrompt: 'Echo answers briefly.', aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#ff9900',
      avatarFile: null, generateAvatar: false, avatarStyle: null,
    });
    assert.ok(made.zorv_id, JSON.stringify(made));
    await driver.request('POST', driver.s('/refresh'), {});
    await signInAs(driver, USER, PASSWORD);

    // 1. The chat screen is up (visualizer off); then the card's visualizer face switches it on.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard('Echo'));
    await driver.waitFor(`document.activeElement?.placeholder === 'Message Echo...'`, { timeout: 10000, what: 'the input focused' });
    await click(driver, tab('Dashboard'));
    await click(driver, `${cardOf('Echo')}//div[@title="Click to flip • Drag to reorder"]`);
    await driver.waitFor(faceOf('Echo', 1), { what: 'chain-data face' });
    await driver.waitFor(cardStill('Echo'), { what: 'the card still' });
    await click(driver, `${cardOf('Echo')}//button[@aria-label="Flip"]`);
    await driver.waitFor(faceOf('Echo', 2), { what: 'visualizer face' });
    await driver.waitFor(cardStill('Echo'), { what: 'the card still' });
    await driver.waitFor(found(`${cardOf('Echo')}//button[@role="switch"][@aria-checked="false"]`), { what: 'the switch, off' });
    await click(driver, `${cardOf('Echo')}//button[@role="switch"]`);
    await driver.waitFor(pageHas('Settings Saved'), { timeout: 20000, what: 'the switch saved' });

    // The next spoken reply shows the overlay, over the top only: the transcript and the message field stay in sight.
    await click(driver, tab('Chat'));
    await type(driver, INPUT, 'Hello there.');
    await pressEnterIn(driver, INPUT);
    await driver.waitFor(overlayShown, { timeout: 60000, what: 'the overlay on the next reply' });
    const sight = await driver.execute(`return (() => {
      const o = document.querySelector('[data-testid=visualizer-overlay]').getBoundingClientRect();
      const list = document.querySelector('[data-testid=chat-local] [data-testid=message-list]').getBoundingClientRect();
      const field = document.evaluate(${text(INPUT)}, document, null, 9, null).singleNodeValue.getBoundingClientRect();
      const atField = document.elementFromPoint(field.left + field.width / 2, field.top + field.height / 2);
      return { bottom: o.bottom, listTop: list.top, field: atField?.placeholder ?? atField?.tagName };
    })()`);
    assert.ok(sight.bottom > 0 && sight.bottom <= sight.listTop + 1 && sight.field === 'Message Echo...', JSON.stringify(sight));
    await windowShot(driver, x.display, 'newuser-9-visualizer-reply-readable');
    await driver.waitFor(`!${overlayShown}`, { timeout: 60000, what: 'the overlay gone once spoken' });
    await driver.waitFor(`${zorvMessages}.length >= 1`, { timeout: 60000, what: 'the reply in the transcript' });

    // 2. A player that fails: the problem takes its own place in the chat screen and lies over no control.
    players.fail();
    await type(driver, INPUT, 'Hello again.');
    await pressEnterIn(driver, INPUT);
    const problem = `[...document.querySelectorAll('[role=alert]')].find((a) => a.innerText.includes('The reply could not be played'))`;
    await driver.waitFor(`!!(${problem})`, { timeout: 60000, what: 'the playback problem said' });
    assert.deepEqual(await driver.execute(`return ${controlsUnder(problem)}`), []);
    await windowShot(driver, x.display, 'newuser-10-playback-problem');
    await click(driver, button('Dismiss'));

    // 3. The card: Model Settings gives the focus back to its gear; the colour editor starts in its field;
    //    a wrong password in the delete dialog is said in words.
    await click(driver, tab('Dashboard'));
    await click(driver, `${cardOf('Echo')}//button[@aria-label="Flip to front"]`);
    await driver.waitFor(faceOf('Echo', 0), { what: 'front face' });
    await driver.waitFor(cardStill('Echo'), { what: 'the card still' });
    const GEAR = `${cardOf('Echo')}//button[@aria-label="Model settings (Lock / Revolver mode)"]`;
    await click(driver, GEAR);
    await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Model Settings"]')`, { what: 'Model Settings open' });
    await press(driver, x.display, 'Escape');
    await driver.waitFor(`!document.querySelector('[role=dialog][aria-label="Model Settings"]')`, { what: 'Model Settings closed' });
    assert.equal(await driver.execute(`return ${activeLabel}`), 'Model settings (Lock / Revolver mode)');

    await click(driver, `${cardOf('Echo')}//button[@title="Edit color"]`);
    await driver.waitFor(`document.activeElement?.getAttribute('aria-label') === 'Color'`, { timeout: 5000, what: 'the colour field focused' });
    await windowShot(driver, x.display, 'newuser-11-colour-editor');
    await press(driver, x.display, 'Escape');

    await click(driver, `${cardOf('Echo')}//button[normalize-space()="Delete"]`);
    const PASSWORD_FIELD = `//input[@placeholder="Master password"]`;
    await type(driver, PASSWORD_FIELD, 'not my password');
    await pressEnterIn(driver, PASSWORD_FIELD);
    await driver.waitFor(pageHas('That is not your master password.'), { what: 'the refusal said' });
    await windowShot(driver, x.display, 'newuser-12-delete-refused');
    await click(driver, button('Cancel'));

    // 4. A voice preview is heard through the same player as replies, and says it plays until it has been heard.
    players.mend();
    await click(driver, tab('Settings'));
    const header = `//section[@aria-label="🎤 Voices"]/button[@aria-expanded]`;
    await driver.waitFor(found(header), { what: 'Voices card' });
    if ((await driver.execute(`return document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.getAttribute('aria-expanded')`)) !== 'true') await click(driver, header);
    await click(driver, button('+ Create New Voice'));
    await click(driver, button('🔊 Preview'));
    await driver.waitFor(found(button('🔊 Playing...')), { what: 'the preview playing' });
    await windowShot(driver, x.display, 'newuser-13-voice-preview-playing');
    await driver.waitFor(found(button('🔊 Preview')), { timeout: 60000, what: 'the preview done' });
    assert.equal(await driver.execute(`return [...document.querySelectorAll('[role=alert]')].map((a) => a.innerText).join(' | ')`), '');
  } catch (error) {
    await windowShot(driver, x.display, 'newuser-1280-failure').catch(() => {});
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }
});
