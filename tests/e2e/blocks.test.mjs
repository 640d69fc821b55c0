import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import {
  Driver, startDisplay, freshHome, sleep, until, text, pageHas, button, click, element, type, invokeIn, signInAs, windowShot,
} from './harness.mjs';
import { startFakePinata } from './support/fake_pinata.mjs';
import { accountWithAutoBackups, unfoldUntil } from './support/block_browser.mjs';

const USER = 'blocks_user';
const PASSWORD = 'blocks pass 19';
const NAME = 'Mnemo';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'b');
const INPUT = `//input[@placeholder="Message ${NAME}..."]`;
const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const zorvMessages = `document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]').length`;
const rows = (kind) => `document.querySelectorAll('[data-testid=${kind}-row]').length`;
const sessionRow = (number) => `//div[@data-testid="session-row"][@data-block="${number}"]`;

// The local model server's chat protocol, answering every message with one
// short line streamed in two NDJSON lines; enough to fill a session.
function startModelServer() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      if (req.method === 'GET' && req.url === '/') return res.writeHead(200).end('Ollama is running');
      if (req.url === '/api/tags') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: 'llama3.2:latest' }] }));
      if (req.url === '/api/embed') {
        const inputs = Array.isArray(json.input) ? json.input : [json.input ?? ''];
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ embeddings: inputs.map(() => [1, 0, 0, 0]) }));
      }
      if (req.url === '/api/chat') {
        const said = [...(json.messages ?? [])].reverse().find((m) => m.role === 'user')?.content ?? '';
        const line = (content, done) => JSON.stringify({ model: json.model, message: { role: 'assistant', content }, done, ...(done ? { done_reason: 'stop', prompt_eval_count: 30, eval_count: 6 } : {}) }) + '\n';
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        res.write(line('Noted: ', false));
        res.end(line(`${String(said).slice(0, 40)}.`, false) + line('', true));
        return;
      }
      res.writeHead(404).end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

// The native side admits one send per SEND_WINDOW_MS; a reply may come sooner than that.
const SEND_WINDOW_MS = 500;
let lastSent = 0;
async function say(driver, message) {
  await sleep(Math.max(0, lastSent + SEND_WINDOW_MS + 50 - Date.now()));
  const before = await driver.execute(`return ${zorvMessages}`);
  await driver.waitFor(`!document.evaluate(${text(INPUT)}, document, null, 9, null).singleNodeValue.disabled`, { what: 'input enabled' });
  await type(driver, INPUT, message);
  lastSent = Date.now();
  await driver.request('POST', driver.s(`/element/${await element(driver, INPUT)}/value`), { text: '\uE007' });
  await driver.waitFor(`${zorvMessages} > ${before}`, { timeout: 60000, what: `reply to "${message}"` });
}

// A click with a modifier held, as a hand would: the key goes down first.
async function clickWith(driver, key, xpath) {
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(driver, xpath) };
  await driver.request('POST', driver.s('/actions'), {
    actions: [
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: key }] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pause' }, { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' },
      ] },
    ],
  });
  await driver.request('DELETE', driver.s('/actions'));
}

const SHIFT = '\uE008';

test('the Blocks tab: session blocks discarded by selection, the rest anchored and backed up, a hash copied, a threshold that anchors, and the context sections', async () => {
  const fake = await startModelServer();
  const pinata = await startFakePinata(PINATA_JWT);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'blocks' });
  try {
    await driver.newSession();
    const zorv = await accountWithAutoBackups(driver, { user: USER, password: PASSWORD, name: NAME, pinataJwt: PINATA_JWT });
    // What the context sections must show later: the owner, the model mode, the visualizer.
    const ids = { userId: USER, zorvId: zorv.zorv_id };
    const owner = await invokeIn(driver, 'set_owner_info_field', {
      ...ids, password: PASSWORD, category: 'work', key: 'occupation', value: 'lighthouse keeper', sensitivity: 'public',
    });
    assert.notEqual(owner?.success, false, JSON.stringify(owner));
    assert.equal((await invokeIn(driver, 'set_revolver_mode', { ...ids, enabled: true, password: PASSWORD })).success, true);
    const visualizer = await invokeIn(driver, 'save_visualizer_settings', {
      ...ids, password: PASSWORD, settings: JSON.stringify({
        enabled: true, waveform_style: 1, color_theme: 'zorv-color', gradient_style: 'gradient-dark', sensitivity: 73,
        animation_smoothness: 'medium', audio_offset_ms: 0, frequency_range: 20, output_monitor: 0,
      }),
    });
    assert.notEqual(visualizer?.success, false, JSON.stringify(visualizer));
    await signInAs(driver, USER, PASSWORD);
    const skills = await invokeIn(driver, 'save_zorv_skills', { ...ids, skillsJson: JSON.stringify({
      skills: [{ id: 'memory_recall', name: 'Memory Recall', category: 'cognitive', xp: 30, level: 1, tier: 'novice', unlocked: true }],
      last_updated: new Date().toISOString(),
    }) });
    assert.notEqual(skills?.success, false, JSON.stringify(skills));
    const xp = await invokeIn(driver, 'add_skill_xp', { ...ids, skillId: 'memory_recall', xpAmount: 10 });
    assert.notEqual(xp?.success, false, JSON.stringify(xp));
    // Every call that changes a session block, in the order the page sends them.
    await driver.execute(`window.__deleted = [];
      const handler = window.webkit.messageHandlers.zorvs;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        const call = JSON.parse(message);
        if (call.cmd === 'delete_session_block') window.__deleted.push(call.args.blockNumber);
        return post(message);
      };`);

    // Four exchanges: blocks -1 to -8, below the default threshold of 10.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard(NAME));
    for (const message of ['first of all', 'second thing', 'third point', 'fourth and last']) await say(driver, message);

    await click(driver, tab('Blocks'));
    await click(driver, rosterCard(NAME));
    await unfoldUntil(driver, `${rows('session')} === 8`, { what: 'eight session blocks' });
    const numbers = await driver.execute(`return [...document.querySelectorAll('[data-testid=session-row]')].map((r) => Number(r.dataset.block))`);
    assert.deepEqual([...numbers].sort((a, b) => a - b), [-8, -7, -6, -5, -4, -3, -2, -1]);
    const permanentBefore = await driver.execute(`return ${rows('permanent')}`);
    await windowShot(driver, x.display, 'blocks-1-session');

    // Shift-select the four newest and discard them.
    await click(driver, sessionRow(-8));
    await clickWith(driver, SHIFT, sessionRow(-5));
    await driver.waitFor(`document.querySelectorAll('[data-testid=session-row][data-multi]').length === 4`, { what: 'four selected' });
    await windowShot(driver, x.display, 'blocks-2-selected');
    await click(driver, `//button[normalize-space()="🗑️ Discard"]`);
    await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Discard Session Blocks"]')`, { what: 'discard dialog' });
    await windowShot(driver, x.display, 'blocks-3-discard-dialog');
    await click(driver, button('Discard 4 Selected'));
    await driver.waitFor(`${rows('session')} === 4`, { timeout: 30000, what: 'four blocks left' });
    assert.deepEqual(await driver.execute('return window.__deleted'), [-8, -7, -6, -5], 'one call each, newest first');

    // Anchor the rest: the permanent list and the roster's count grow.
    await click(driver, `//button[normalize-space()="⚓ Anchor Session"]`);
    await click(driver, `//button[normalize-space()="⚓ Anchor to Chain"]`);
    await driver.waitFor(`${rows('session')} === 0 && !${pageHas('Anchoring Blocks...')}`, { timeout: 60000, what: 'session anchored' });
    await unfoldUntil(driver, `${rows('permanent')} > ${permanentBefore}`, { what: 'permanent blocks grown' });
    let roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    const counted = roster[0].memory_blocks_count;
    const blocks = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId: zorv.zorv_id, password: PASSWORD });
    const permanent = blocks.permanent_blocks;
    assert.ok(Array.isArray(permanent), JSON.stringify(blocks).slice(0, 400));
    assert.equal(counted, permanent.filter((b) => b.block_number >= 0).length, 'the roster counts the permanent blocks');
    assert.ok(await driver.execute(`return ${rows('permanent')}`) >= 6, 'genesis, four anchored and their summary');
    await windowShot(driver, x.display, 'blocks-4-anchored');
    // The anchor set off the automatic backup: the pinning service holds the account.
    await until(() => pinata.pins.some((pin) => pin.keyvalues.zorvs_backup === 'account'), 'the backup pinned after the anchor');

    // Open the newest permanent block and copy its hash.
    await click(driver, `(//div[@data-testid="permanent-row"])[1]`);
    await driver.waitFor(pageHas('Cryptographic Data'), { what: 'block detail' });
    await click(driver, `//button[@aria-expanded="false"][starts-with(normalize-space(), "Cryptographic Data")]`);
    await driver.waitFor(pageHas('Block Hash:'), { what: 'cryptographic data' });
    const shownHash = await driver.execute(`return [...document.querySelectorAll('p')].find((p) => p.textContent.startsWith('Block Hash:')).nextElementSibling.textContent`);
    assert.match(shownHash, /^[0-9a-f]{64}$/);
    await click(driver, `//p[starts-with(normalize-space(), "Block Hash:")]/button[normalize-space()="Copy"]`);
    let copied = '';
    for (let i = 0; i < 20 && copied !== shownHash; i++) {
      await sleep(100);
      try { copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: x.display } }).toString(); } catch {}
    }
    assert.equal(copied, shownHash, 'the clipboard holds the hash');
    assert.ok(permanent.some((b) => b.block_hash === shownHash), 'the hash is a block of the chain');
    await windowShot(driver, x.display, 'blocks-5-detail');

    // A threshold of 6 in Settings: the third exchange after it anchors by itself.
    await click(driver, tab('Settings'));
    const header = `//section[@aria-label="⚓ Anchor & Backup"]/button[@aria-expanded]`;
    await driver.waitFor(`!!document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue`, { what: 'Anchor & Backup card' });
    await driver.execute(`document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'start' })`);
    if ((await driver.execute(`return document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.getAttribute('aria-expanded')`)) !== 'true') await click(driver, header);
    const field = `//input[@aria-label="Individual anchor threshold"]`;
    await driver.waitFor(`!!document.evaluate(${text(field)}, document, null, 9, null).singleNodeValue`, { what: 'threshold field' });
    await type(driver, field, '6');
    await click(driver, `//section[@aria-label="⚓ Anchor & Backup"]//h4`);  // leaving the field commits it
    await driver.waitFor(pageHas('(~3 msgs)'), { what: 'threshold hint' });
    await windowShot(driver, x.display, 'blocks-6-threshold');
    let preferences;
    for (let i = 0; i < 50; i++) {
      preferences = await invokeIn(driver, 'get_block_preferences', { userId: USER, password: PASSWORD });
      if (preferences.individual_anchor_threshold === 6) break;
      await sleep(100);
    }
    assert.equal(preferences.individual_anchor_threshold, 6);

    const lengthBefore = permanent.length;
    await click(driver, tab('Chat'));
    await say(driver, 'fifth');
    await say(driver, 'sixth');
    const sessions = await invokeIn(driver, 'check_sessions', { userId: USER, zorvId: zorv.zorv_id });
    assert.equal(sessions.block_count, 4, `two exchanges stay in the session: ${JSON.stringify(sessions)}`);
    await say(driver, 'seventh');
    let after;
    for (let i = 0; i < 50; i++) {
      after = await invokeIn(driver, 'get_zorv_blocks', { userId: USER, zorvId: zorv.zorv_id, password: PASSWORD });
      if (after.permanent_blocks.length > lengthBefore) break;
      await sleep(200);
    }
    const grown = after.permanent_blocks.length;
    assert.ok(grown >= lengthBefore + 6, `six blocks anchored at the threshold (${lengthBefore} → ${grown})`);
    await click(driver, tab('Blocks'));
    // The long-term list pages by ten; its badge counts them all.
    await unfoldUntil(driver, `${rows('session')} === 0 && ${pageHas(`${grown} blocks`)}`, { what: 'no session after the automatic anchor' });
    assert.ok(await driver.execute(`return ${pageHas('Show More (')}`), 'the rest behind "Show More"');
    await windowShot(driver, x.display, 'blocks-7-auto-anchored');

    // The context sections show what was set before the walk.
    const systemState = `//button[@aria-expanded="false"][.//span[normalize-space()="System State"]]`;
    await driver.waitFor(`!!document.evaluate(${text(systemState)}, document, null, 9, null).singleNodeValue`, { timeout: 30000, what: 'the system state' });
    await click(driver, systemState);
    const section = async (type, shows, shot, unfold) => {
      await click(driver, `//button[@data-section=${text(type)}]`);
      // Groups inside a section open folded, one level after another.
      for (let level = 0; unfold && level < 3 && (await driver.execute(`return !!document.evaluate(${text(unfold)}, document, null, 9, null).singleNodeValue`)); level++) {
        await click(driver, unfold);
      }
      for (const value of shows) await driver.waitFor(pageHas(value), { timeout: 20000, what: `"${value}" in ${type}` });
      await windowShot(driver, x.display, shot);
    };
    await section('skills', ['Total XP: 40', 'Memory & Recall: 40'], 'blocks-8-skills');
    await section('owner_info', ['lighthouse keeper'], 'blocks-9-owner-info', '//div[@data-testid="owner-public"]//button[@aria-expanded="false"]');
    await section('settings', ['🎰 Revolver Mode', '73%'], 'blocks-10-settings');
  } catch (error) {
    await windowShot(driver, x.display, 'blocks-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
    pinata.close();
  }
});
