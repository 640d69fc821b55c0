import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  Driver, startDisplay, freshHome, text, pageHas, button, click, element, type, invokeIn, signInAs, windowShot,
} from './harness.mjs';

const USER = 'sg_user';
const PASSWORD = 'skills pass 31';
const ZORV = 'Rook';
const MODEL = 'llama3.2';
// Ten memory searches in one answer: 10 XP each reach the Memory & Recall sun
// (its planets are still locked), 100 XP, enough to open a planet.
const SEARCHES = 10;

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const visibleLayer = (id) => `//section[@data-tab=${text(id)}][@data-visible="true"]`;
const count = (selector) => `document.querySelectorAll(${text(selector)}).length`;
const inLayer = (id, css) => `section[data-tab="${id}"][data-visible="true"] ${css}`;

// The local model server's chat protocol, just enough for one tool round:
// a message asking to search gets ten tool calls, everything else one sentence.
function startModelServer() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      if (req.method === 'GET' && req.url === '/') return res.writeHead(200).end('Ollama is running');
      if (req.method === 'GET' && req.url === '/api/tags') {
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: `${MODEL}:latest`, model: `${MODEL}:latest`, size: 1 }] }));
      }
      if (req.method === 'POST' && req.url === '/api/embed') {
        const inputs = Array.isArray(json.input) ? json.input : [json.input ?? ''];
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ model: json.model, embeddings: inputs.map(() => [1, 0, 0, 0]) }));
      }
      if (req.method === 'POST' && req.url === '/api/chat') {
        const messages = Array.isArray(json.messages) ? json.messages : [];
        const said = String([...messages].reverse().find((m) => m.role === 'user')?.content ?? '');
        // The searches come over two rounds: one reply may carry only a few tool calls.
        const searched = messages.filter((m) => m.role === 'tool').length;
        const searching = /search your memory/i.test(said) && searched < SEARCHES;
        const round = Math.min(SEARCHES / 2, SEARCHES - searched);
        const message = searching
          ? { role: 'assistant', content: '', tool_calls: Array.from({ length: round }, (_, i) => ({ function: { name: 'memory_search', arguments: { query: `move ${searched + i}` } } })) }
          : { role: 'assistant', content: 'Good game, I am watching the centre.' };
        const done = { model: json.model, created_at: new Date().toISOString(), done: true, done_reason: 'stop', prompt_eval_count: 5, eval_count: 5 };
        if (json.stream === false) {
          return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ ...done, message }));
        }
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        res.write(JSON.stringify({ model: json.model, created_at: done.created_at, message, done: false }) + '\n');
        return res.end(JSON.stringify({ ...done, message: { role: 'assistant', content: '' } }));
      }
      res.writeHead(404).end('404 page not found');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

const historyText = `(document.querySelector(${text(inLayer('games', '[data-testid=move-history]'))})?.innerText ?? '')`;

// A move by drag; a drop the board was not yet ready to take is made again,
// as a user whose piece sprang back would.
async function dragMove(driver, fromSquare, toSquare) {
  const before = await driver.execute(`return ${historyText}`);
  for (let attempt = 1; ; attempt++) {
    await drag(driver, fromSquare, toSquare);
    try {
      await driver.waitFor(`${historyText} !== ${text(before)}`, { timeout: 5000, what: `the move ${fromSquare}-${toSquare} taken` });
      return;
    } catch (error) {
      if (attempt >= 3) throw error;
    }
  }
}

// A drag with the mouse as a user makes it: press, move in steps, release.
async function drag(driver, fromSquare, toSquare) {
  const ref = async (square) => ({ 'element-6066-11e4-a52e-4f735466cecf': await element(driver, `//*[@data-square=${text(square)}]`) });
  const from = await ref(fromSquare);
  const to = await ref(toSquare);
  await driver.request('POST', driver.s('/actions'), {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: from, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: from, x: 8, y: -8, duration: 100 },
        { type: 'pointerMove', origin: to, x: 0, y: 0, duration: 300 },
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await driver.request('DELETE', driver.s('/actions'));
}

async function startGameAsWhite(driver) {
  await driver.waitFor(pageHas('Chess Arena'), { what: 'the set-up card' });
  // The chosen side carries a check mark.
  await click(driver, `${visibleLayer('games')}//button[normalize-space()="white" or normalize-space()="✓ white"]`);
  await click(driver, `${visibleLayer('games')}${button('Start Game')}`);
  await driver.waitFor(pageHas('Your turn!'), { timeout: 30000, what: 'the game started with the user to move' });
}

test('skills and games: a seeded tree, experience from chat tools, an unlock, a game by drag and a resignation', async () => {
  const fake = await startModelServer();
  const x = await startDisplay({ monitors: [[1600, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'skills-games' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
    const zorv = await invokeIn(driver, 'create_zorv', {
      userId: USER, name: ZORV, genesisPrompt: 'Plays chess and remembers every game.', aiProvider: 'ollama', aiModel: MODEL,
      voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#44aaff', generateAvatar: true,
    });
    assert.ok(zorv.zorv_id, JSON.stringify(zorv));
    // Unspoken replies: a player failing on a machine without sound would toast over the board's first rank.
    await invokeIn(driver, 'update_zorv_config', { userId: USER, zorvId: zorv.zorv_id, ttsEnabled: false, password: PASSWORD });
    await signInAs(driver, USER, PASSWORD);

    // The Skills tab seeds the default tree and draws it.
    await click(driver, tab('Skills'));
    await click(driver, rosterCard(ZORV));
    await driver.waitFor(`${count(inLayer('skills', '.react-flow__node'))} === 142`, { timeout: 30000, what: '142 graph nodes' });
    await driver.waitFor(`${count(inLayer('skills', '.react-flow__edge'))} === 141`, { what: '141 graph edges' });
    await driver.waitFor(`${count(inLayer('skills', '.react-flow__minimap-node'))} === 142`, { what: 'the minimap drawing every node' });
    const seeded = await invokeIn(driver, 'get_zorv_skills', { userId: USER, zorvId: zorv.zorv_id });
    assert.equal(seeded.skills.length, 141);
    await windowShot(driver, x.display, 'skills-games-1-tree');

    // Experience through the chat's tools, celebrated with toasts.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard(ZORV));
    const input = `//input[@placeholder=${text(`Message ${ZORV}...`)}]`;
    await driver.waitFor(`!!document.evaluate(${text(input)}, document, null, 9, null).singleNodeValue`, { what: 'the chat input' });
    await type(driver, input, 'Please search your memory for our games');
    await driver.request('POST', driver.s(`/element/${await element(driver, input)}/value`), { text: '\uE007' });
    await driver.waitFor(`${count('[data-testid=xp-toast]')} > 0`, { timeout: 60000, what: 'an experience toast' });
    await windowShot(driver, x.display, 'skills-games-2-xp-toast');
    await driver.waitFor(pageHas('Good game, I am watching the centre.'), { timeout: 60000, what: 'the reply after the tools' });
    const afterChat = await invokeIn(driver, 'get_zorv_skills', { userId: USER, zorvId: zorv.zorv_id });
    assert.equal(afterChat.skills.find((s) => s.id === 'memory_recall').xp, 10 * SEARCHES);

    // The planet can now be opened from its details panel.
    await click(driver, tab('Skills'));
    await click(driver, `${visibleLayer('skills')}${button('📋 Grid View')}`);
    await type(driver, `${visibleLayer('skills')}//input[@placeholder="🔍 Search skills..."]`, 'Memory Search');
    // The experience toasts of the chat may still lie over the grid for their few seconds.
    await click(driver, `${visibleLayer('skills')}//div[@data-testid="skill-card-memory_search"]`, { timeout: 15000 });
    await click(driver, `${visibleLayer('skills')}${button('🔓 Unlock This Skill')}`, { timeout: 15000 });
    await driver.waitFor(`${count('[data-testid=unlock-banner]')} > 0`, { timeout: 30000, what: 'the unlock banner' });
    await driver.waitFor(`![...document.querySelectorAll('[data-testid=skill-details-panel]')].some((p) => p.innerText.includes('Unlock Requirements'))`, { what: 'the skill shown open' });
    await windowShot(driver, x.display, 'skills-games-3-unlocked');
    const afterUnlock = await invokeIn(driver, 'get_zorv_skills', { userId: USER, zorvId: zorv.zorv_id });
    assert.equal(afterUnlock.skills.find((s) => s.id === 'memory_search').unlocked, true);

    // A game against the Zorv by drag; it answers.
    await click(driver, tab('Games'));
    await click(driver, rosterCard(ZORV));
    await startGameAsWhite(driver);
    await dragMove(driver, 'e2', 'e4');
    await driver.waitFor(`${count(inLayer('games', '[data-testid=move-history] li'))} >= 1 && document.querySelector(${text(inLayer('games', '[data-testid=move-history]'))}).innerText.includes('e4')`, { timeout: 60000, what: 'the Zorv’s answer in the history' });
    await driver.waitFor(pageHas('Your turn!'), { timeout: 60000, what: 'the user to move again' });
    const state = await invokeIn(driver, 'get_game_state', { userId: USER, zorvId: zorv.zorv_id, password: PASSWORD });
    assert.equal(state.game.moves.length, 2, JSON.stringify(state.game.moves));
    assert.equal(state.game.moves[0].uci.slice(0, 4), 'e2e4');
    await windowShot(driver, x.display, 'skills-games-4-game');

    // A draw offered, then a bishop given away: a Zorv ahead plays on and so declines.
    await click(driver, `${visibleLayer('games')}${button('Offer Draw')}`);
    await driver.waitFor(pageHas('Draw offered...'), { what: 'the offer shown as pending' });
    await windowShot(driver, x.display, 'skills-games-5-draw-offered');
    const reply = state.game.moves[1].uci;
    assert.ok(!['b5', 'a6'].includes(reply.slice(2, 4)), `the bishop's road to a6 is open after ${reply}`);
    await dragMove(driver, 'f1', 'a6');
    // The history's second row holds black's answer once the Zorv has moved.
    await driver.waitFor(`(document.querySelectorAll(${text(inLayer('games', '[data-testid=move-history] li'))})[1]?.children[2]?.textContent ?? '') !== ''`,
      { timeout: 60000, what: 'the Zorv’s answer to the bishop' });
    await driver.waitFor(pageHas('Your turn!'), { timeout: 60000, what: 'the user to move after the refusal' });
    const declined = await invokeIn(driver, 'get_game_state', { userId: USER, zorvId: zorv.zorv_id, password: PASSWORD });
    assert.equal(declined.game.moves.length, 4, JSON.stringify(declined.game.moves));
    assert.equal(declined.game.pending_draw_offer ?? null, null);
    // The move's reply names no offer (null): the screen keeps the one it shows.
    assert.ok(await driver.execute(`return ${pageHas('Draw offered...')}`), 'the offer still shown');
    await windowShot(driver, x.display, 'skills-games-6-draw-declined');

    // Resigned: the result shows over the board, then on the set-up card.
    await click(driver, `${visibleLayer('games')}${button('Resign')}`);
    await driver.waitFor(pageHas('You resigned: Black wins.'), { timeout: 10000, what: 'the resignation shown' });
    await windowShot(driver, x.display, 'skills-games-7-resigned');
    await driver.waitFor(pageHas('Last game: You resigned: Black wins. Start Game plays again.'), { timeout: 10000, what: 'the result on the set-up card' });
    await windowShot(driver, x.display, 'skills-games-8-last-game');

    // A second game resigned at once.
    await startGameAsWhite(driver);
    await click(driver, `${visibleLayer('games')}${button('Resign')}`);
    await driver.waitFor(pageHas('Chess Arena'), { timeout: 10000, what: 'back to the set-up card' });
    const stats = await invokeIn(driver, 'get_game_stats', { userId: USER, zorvId: zorv.zorv_id, password: PASSWORD, gameType: 'chess' });
    // The record is the Zorv's: two resignations of the user are its wins.
    assert.equal(stats.stats.wins, 2, JSON.stringify(stats));
    assert.equal(stats.stats.total_games, 2);

    // A new selection reads the statistics; the next game shows the record.
    await click(driver, rosterCard(ZORV));
    await click(driver, rosterCard(ZORV));
    await startGameAsWhite(driver);
    await driver.waitFor(`/2\\s*Wins/.test(document.querySelector(${text(inLayer('games', '[data-testid=chess-board-panel]'))})?.innerText ?? '')`, { timeout: 20000, what: 'the record with two wins' });
    await windowShot(driver, x.display, 'skills-games-9-record');
  } catch (error) {
    await windowShot(driver, x.display, 'skills-games-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }
});
