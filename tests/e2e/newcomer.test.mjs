import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Driver, startDisplay, freshHome, sleep, text, pageHas, button, byPlaceholder, click, ctrlClick, type, invokeIn, signInAs, windowShot,
  endlessAnimations,
} from './harness.mjs';

const USER = 'new_user';
const PASSWORD = 'newcomer pass 19';
const NAMES = ['Vega', 'Deneb'];
const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const inLayer = (id, css) => `section[data-tab="${id}"][data-visible="true"] ${css}`;
const count = (selector) => `document.querySelectorAll(${text(selector)}).length`;
const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";
const wizard = `document.querySelector('[role=dialog][aria-label="Create New Zorv"]')`;
const stepTitle = `${wizard}?.querySelector('h3')?.textContent`;

// A picture the web view has drawn: loaded, with pixels.
const drawn = (css) => `[...document.querySelectorAll(${text(css)})].filter((img) => img.complete && img.naturalWidth > 0).length`;
const headerPicture = inLayer('dashboard', '[data-testid=agent-info-panel] img[alt$=" avatar"]');
const headerTile = inLayer('dashboard', '[data-testid=agent-info-panel] [data-testid=avatar-fallback]');
const headerText = `(document.querySelector(${text(inLayer('dashboard', '[data-testid=agent-info-panel]'))})?.innerText ?? '')`;
const groupPictures = inLayer('dashboard', '[data-testid=group-chat] img[alt$=" avatar"]');

async function chatWith(driver, name) {
  await click(driver, tab('Chat'));
  // A click toggles the card: only when the chat is not already this Zorv's.
  if (!(await driver.execute(`return ${headerText}.includes(${text(name)})`))) await click(driver, rosterCard(name));
  await driver.waitFor(`${headerText}.includes(${text(name)})`, { what: `the chat header of ${name}` });
}

test("a newcomer's walk: the chat header's picture and voice, through a roster reload and in a group; the fitted skill tree", async () => {
  const x = await startDisplay({ monitors: [[1400, 900]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'newcomer' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
    // A designed voice in the library for the first Zorv; the library is read at sign-in.
    const added = await invokeIn(driver, 'add_voice_to_library', {
      userId: USER, name: 'Narrator', voiceType: 'designed', language: 'en', designPrompt: 'A calm, low narrator voice.',
    });
    assert.equal(added.success, true, JSON.stringify(added));
    const [narratorId] = Object.keys((await invokeIn(driver, 'get_voice_library', { userId: USER })).voice_library);
    let madeAt = 0;
    for (const [index, name] of NAMES.entries()) {
      if (index > 0) await sleep(5200); // creation is rate limited
      const made = await invokeIn(driver, 'create_zorv', {
        userId: USER, name, genesisPrompt: `${name} answers briefly.`, aiProvider: 'ollama', aiModel: 'llama3.2',
        voiceModel: index === 0 ? `custom:${narratorId}` : 'kokoro:am_adam', ownerPubkey: '', password: PASSWORD,
        encryptGenesis: false, favoriteColor: index === 0 ? '#33aaff' : '#ff8833', generateAvatar: true,
      });
      assert.ok(made.zorv_id, JSON.stringify(made));
      madeAt = Date.now();
    }
    await signInAs(driver, USER, PASSWORD);

    // The chat header: the Zorv's picture, its custom voice by the library's name.
    await chatWith(driver, NAMES[0]);
    await driver.waitFor(`${drawn(headerPicture)} === 1`, { timeout: 15000, what: 'the picture in the chat header' });
    assert.ok((await driver.execute(`return ${headerText}`)).includes('🎤 Narrator'), await driver.execute(`return ${headerText}`));
    // The open Zorv's card glows, and a screen at rest draws no frames forever
    // (a difference on purpose: the glows hold still).
    assert.deepEqual(await endlessAnimations(driver), [], 'the chat screen at rest');
    await windowShot(driver, x.display, 'newcomer-1-chat-header');

    // The roster reloads when a Zorv is made in the wizard; the header keeps the picture.
    await click(driver, tab('Dashboard'));
    await click(driver, button('+ New Zorv'));
    await driver.waitFor(`${stepTitle} === 'Basic Information'`, { what: 'the wizard' });
    await type(driver, byPlaceholder('e.g., Athena, Hermes, Apollo...'), 'Altair');
    await type(driver, `//textarea[@placeholder=${text("Describe your Zorv's purpose, personality, and expertise...")}]`, 'Watches the sky.');
    for (const title of ['AI Configuration', 'Voice & Blockchain Configuration', 'Appearance', 'Confirm & Create']) {
      await click(driver, button('Next'));
      await driver.waitFor(`${stepTitle} === ${text(title)}`, { what: `step "${title}"` });
    }
    await sleep(Math.max(0, madeAt + 5200 - Date.now())); // creation is rate limited
    await click(driver, button('Create Zorv'));
    await driver.waitFor(pageHas('Zorv Created!'), { timeout: 90000, what: 'the success view' });
    await click(driver, button('Done'));
    await driver.waitFor(`${mainLayoutShown} && document.querySelector('[data-testid=roster-count]')?.textContent === '3'`,
      { timeout: 60000, what: 'the reloaded roster' });
    await chatWith(driver, NAMES[0]);
    await driver.waitFor(`${drawn(headerPicture)} === 1`, { timeout: 15000, what: 'the picture in the chat header after the reload' });
    assert.equal(await driver.execute(`return ${count(headerTile)}`), 0, 'no letter tile beside the picture');
    await windowShot(driver, x.display, 'newcomer-2-chat-header-reloaded');

    // Both Zorvs of a group chat with their pictures in its header.
    await ctrlClick(driver, rosterCard(NAMES[1]));
    await driver.waitFor(`${drawn(groupPictures)} === 2`, { timeout: 15000, what: 'both pictures in the group header' });
    const names = await driver.execute(`return [...document.querySelectorAll(${text(groupPictures)})].map((img) => img.alt)`);
    assert.deepEqual(names, NAMES.map((name) => `${name} avatar`));
    await windowShot(driver, x.display, 'newcomer-3-group-header');

    // The skill tree fitted to the window: every label shown reads at 12 px or more, the branch names included.
    await click(driver, tab('Skills'));
    await click(driver, rosterCard(NAMES[0]));
    await driver.waitFor(`${count(inLayer('skills', '.react-flow__node'))} === 142`, { timeout: 30000, what: '142 graph nodes' });
    const labels = `[...document.querySelectorAll(${text(inLayer('skills', '[data-testid=node-label]'))})]`;
    await driver.waitFor(`${labels}.length > 0`, { what: 'labels on the fitted tree' });
    const shown = await driver.execute(`const zoom = new DOMMatrix(getComputedStyle(document.querySelector(${text(inLayer('skills', '.react-flow__viewport'))})).transform).a;
      return { zoom, labels: ${labels}.map((label) => ({
        text: label.textContent,
        kind: [...label.closest('.react-flow__node').classList].find((c) => c.startsWith('react-flow__node-')),
        px: parseFloat(getComputedStyle(label).fontSize) * new DOMMatrix(getComputedStyle(label).transform).a * zoom,
      })) };`);
    assert.ok(shown.zoom < 0.5, `the whole tree is fitted: zoom ${shown.zoom}`);
    const small = shown.labels.filter((label) => label.px < 11.99);
    assert.deepEqual(small, [], `labels under 12 px at zoom ${shown.zoom}`);
    assert.equal(shown.labels.filter((label) => label.kind === 'react-flow__node-sun').length, 8, JSON.stringify(shown));
    // A difference on purpose: the skill tree's glows hold still.
    assert.deepEqual(await endlessAnimations(driver), [], 'the skill tree at rest');
    await windowShot(driver, x.display, 'newcomer-4-skill-tree');

    // A moon too small to label names itself when the pointer is over it, at a size that reads.
    // One whose middle is not under a panel or the minimap.
    const spot = await driver.execute(`for (const node of document.querySelectorAll(${text(inLayer('skills', '.react-flow__node-moon'))})) {
        const box = node.getBoundingClientRect();
        const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
        if (node.contains(document.elementFromPoint(x, y))) return { x, y };
      }
      return null;`);
    assert.ok(spot, 'a moon in the open');
    await driver.request('POST', driver.s('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x: spot.x, y: spot.y, duration: 100 }] }],
    });
    const tooltip = inLayer('skills', '[role=tooltip]');
    await driver.waitFor(`!!document.querySelector(${text(tooltip)})`, { what: 'the tooltip of a moon' });
    const width = await driver.execute(`return document.querySelector(${text(tooltip)}).getBoundingClientRect().width`);
    assert.ok(width >= 200, `the tooltip is drawn at its own size, not shrunk with the view: ${width} px wide`);
    await windowShot(driver, x.display, 'newcomer-5-skill-tree-tooltip');
    await driver.request('DELETE', driver.s('/actions'));

    // Closer in, by double clicks on the space beside a sun, the planets and then the moons are named too.
    const zoomNow = `new DOMMatrix(getComputedStyle(document.querySelector(${text(inLayer('skills', '.react-flow__viewport'))})).transform).a`;
    // Beside the sun nearest the middle of the open view, between the panels on
    // the left and the minimap on the right: a sun near an edge, or one whose
    // sides lie under a panel or its planets' edges, is passed over.
    const beside = `(() => { const pane = document.querySelector(${text(inLayer('skills', '.react-flow__pane'))}).getBoundingClientRect();
      const mx = (pane.left + 312 + pane.right - 232) / 2, my = (pane.top + pane.bottom) / 2;
      const suns = [...document.querySelectorAll(${text(inLayer('skills', '.react-flow__node-sun'))})].map((node) => node.getBoundingClientRect())
        .sort((a, b) => Math.hypot(a.x + a.width / 2 - mx, a.y + a.height / 2 - my) - Math.hypot(b.x + b.width / 2 - mx, b.y + b.height / 2 - my));
      for (const sun of suns) for (let dx = 30; dx < 200; dx += 10) for (const [x, y] of [[sun.right + dx, sun.top], [sun.left - dx, sun.top], [sun.right + dx, sun.bottom], [sun.left - dx, sun.bottom]]) {
        if (document.elementFromPoint(x, y)?.classList.contains('react-flow__pane')) return { x: Math.round(x), y: Math.round(y) };
      }
      return null; })()`;
    // What a failure reports beside its zooms: whether the view was mounted
    // afresh, or the tree laid out anew, meanwhile.
    await driver.execute(`document.querySelector(${text(inLayer('skills', '.react-flow'))}).__seen = true;
      window.__sunAt = document.querySelector(${text(inLayer('skills', '.react-flow__node-sun'))}).style.transform;`);
    const probe = `({ sameView: document.querySelector(${text(inLayer('skills', '.react-flow'))})?.__seen === true,
      sameLayout: window.__sunAt === document.querySelector(${text(inLayer('skills', '.react-flow__node-sun'))})?.style.transform })`;
    const namedKinds = `[...new Set(${labels}.map((label) => [...label.closest('.react-flow__node').classList].find((c) => c.startsWith('react-flow__node-'))))]`;
    for (const [kind, shot] of [['react-flow__node-planet', 'newcomer-6-skill-tree-closer'], ['react-flow__node-moon', 'newcomer-7-skill-tree-close']]) {
      // A double click is two presses within the desktop's double-click time; on a
      // loaded machine the synthesized pair may arrive further apart and read as
      // two clicks, as a person's slow pair would. Such a miss is tried again.
      const trail = [];
      for (let i = 0; i < 10 && !(await driver.execute(`return ${namedKinds}.includes(${text(kind)})`)); i++) {
        const at = await driver.execute(`return ${beside}`);
        trail.push({ at, zoom: await driver.execute(`return ${zoomNow}`) });
        if (!at) break; // zoomed in so far that the sun fills the view: the labels decide below
        const before = await driver.execute(`return ${zoomNow}`);
        await driver.request('POST', driver.s('/actions'), {
          actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
            { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y, duration: 0 },
            { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
          ] }],
        });
        await driver.request('DELETE', driver.s('/actions'));
        // Read as a double click, the view zooms in, animated; once it rests the
        // labels of the new zoom are drawn. Missed, nothing moves and it is tried again.
        const zoomed = await driver.waitFor(`${zoomNow} > ${before} * 1.05`, { what: 'the view zooming in', timeout: 5000 }).then(() => true, () => false);
        trail.at(-1).zoomed = zoomed;
        if (!zoomed) continue;
        await driver.waitFor(`(() => { const now = ${zoomNow}; const still = now === window.__zoomSeen; window.__zoomSeen = now; return still; })()`, { what: 'the zoom at rest', interval: 300 });
        const last = await driver.execute(`return ${zoomNow}`);
        trail.at(-1).last = last;
        trail.at(-1).kinds = await driver.execute(`return ${namedKinds}`);
        assert.ok(last > before * 1.9, `a double click zooms in twofold: ${before} → ${last}`);
        await driver.waitFor(`${namedKinds}.includes(${text(kind)})`, { what: `${kind} labels`, timeout: 3000 }).catch(() => {});
      }
      await driver.waitFor(`${namedKinds}.includes(${text(kind)})`, { what: `${kind} labels closer in` }).catch(async (error) => {
        throw new Error(`${error.message}; the zooms: ${JSON.stringify(trail)}; ${JSON.stringify(await driver.execute(`return ${probe}`))}`);
      });
      const px = await driver.execute(`const zoom = ${zoomNow};
        return ${labels}.map((label) => parseFloat(getComputedStyle(label).fontSize) * new DOMMatrix(getComputedStyle(label).transform).a * zoom);`);
      assert.ok(px.every((size) => size >= 11.99), `labels under 12 px: ${px.filter((size) => size < 11.99)}`);
      await windowShot(driver, x.display, shot);
    }
  } catch (error) {
    await windowShot(driver, x.display, 'newcomer-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
  }
});
