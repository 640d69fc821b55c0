import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { ARTIFACTS, Driver, startDisplay, freshHome, readText, sleep, text, pageHas, button, byPlaceholder, element, click, type, invokeIn } from './harness.mjs';

const USER = 'layout_user';
const PASSWORD = 'layout pass 77';
const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";

// A click with Ctrl held, through the input actions a user's keyboard and mouse make.
async function ctrlClick(driver, xpath) {
  const id = await element(driver, xpath);
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': id };
  await driver.request('POST', driver.s('/actions'), {
    actions: [
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE009' }] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pause', duration: 0 },
      ] },
    ],
  });
  await driver.request('DELETE', driver.s('/actions'));
}

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;


const selectedNames = (driver) =>
  driver.execute(`return [...document.querySelectorAll('aside[aria-label=Zorvs] [data-zorv-id][aria-pressed=true]')]
    .map((card) => card.querySelector('.truncate').textContent)`);
const visibleLayer = (driver) => driver.execute(`return document.querySelector('main section[data-visible=true]')?.dataset.tab`);

function zorvArguments(name, color) {
  return {
    userId: USER, name, genesisPrompt: `${name} keeps a careful record.`, aiProvider: 'ollama', aiModel: 'llama3.2',
    voiceModel: '', ownerPubkey: '', encryptGenesis: false, favoriteColor: color, avatarFile: null,
    generateAvatar: false, avatarStyle: null, password: PASSWORD,
  };
}

// Creation is rate-limited to one call per 5 s; a refused call says how long to wait.
async function createZorv(driver, name, color) {
  for (let attempt = 0; attempt < 10; attempt++) {
    try {
      return await invokeIn(driver, 'create_zorv', zorvArguments(name, color));
    } catch (error) {
      const wait = /Please wait (\d+) ms/.exec(error.message);
      if (!wait) throw error;
      await sleep(Number(wait[1]) + 100);
    }
  }
  throw new Error('create_zorv kept being refused');
}

// The display cut to the window, which sits at the top left corner.
async function windowShot(driver, display, name) {
  const { width, height } = await driver.request('GET', driver.s('/window/rect'));
  const path = join(ARTIFACTS, `${name}.png`);
  execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${width}x${height}+0+0`, '+repage', path]);
  return path;
}

// Where each tab is drawn (the current one with its enlargement) against the window.
const tabGeometry = (driver) => driver.execute(`const bar = document.querySelector('nav[aria-label=Tabs]');
  return {
    width: document.documentElement.clientWidth,
    scrolls: bar.scrollWidth > bar.clientWidth,
    fontsLoaded: document.fonts.status === 'loaded',
    tabs: [...bar.querySelectorAll('button')].map((b) => {
      const r = b.getBoundingClientRect();
      return { label: b.textContent, left: r.left, right: r.right, fontSize: parseFloat(getComputedStyle(b).fontSize) };
    }),
  };`);
const outside = ({ width, tabs }) => tabs.filter((t) => t.left < 0 || t.right > width).map((t) => `${t.label} ${t.left}..${t.right}`);

// Waits for the labels to settle at their fitted size, then checks every tab lies inside the window.
async function assertTabsFit(driver, what) {
  let geometry;
  for (let i = 0; i < 50; i++) {
    geometry = await tabGeometry(driver);
    if (geometry.fontsLoaded && outside(geometry).length === 0 && !geometry.scrolls) break;
    await sleep(100);
  }
  assert.equal(geometry.fontsLoaded, true, `${what}: fonts loaded`);
  assert.deepEqual(outside(geometry), [], `${what}: tabs outside a ${geometry.width} px window`);
  assert.equal(geometry.scrolls, false, `${what}: the tab bar scrolls`);
  assert.deepEqual(geometry.tabs.map((t) => t.label), ['Dashboard', 'Chat', 'Blocks', 'Relationships', 'Skills', 'Games', 'Wallets', 'Settings']);
  return geometry;
}

// Presses Tab `presses` times and returns where focus went, each with whether it sat in something transparent.
async function tabThrough(driver, presses) {
  await driver.execute(`window.__focusWalk = [];
    if (!window.__focusWalkInstalled) window.__focusWalkInstalled = document.addEventListener('focusin', (event) => {
      let transparent = false;
      for (let node = event.target; node && node !== document.documentElement; node = node.parentElement) {
        if (getComputedStyle(node).opacity === '0') { transparent = true; break; }
      }
      const el = event.target;
      window.__focusWalk.push({
        what: (el.getAttribute('aria-label') || el.textContent || el.tagName).trim().slice(0, 40),
        panel: el.closest('section[data-tab]')?.dataset.tab ?? null,
        transparent,
      });
    }) ?? true;
    document.activeElement?.blur();`);
  const keys = [];
  for (let i = 0; i < presses; i++) keys.push({ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' });
  await driver.request('POST', driver.s('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
  await driver.request('DELETE', driver.s('/actions'));
  return driver.execute('return window.__focusWalk');
}

async function assertFocusStaysVisible(driver, presses, what) {
  const walk = await tabThrough(driver, presses);
  const shown = await visibleLayer(driver);
  assert.ok(walk.length >= 8, `${what}: focus moved only ${walk.length} times`);
  assert.ok(walk.some((step) => step.what === 'Settings'), `${what}: focus reached the tab bar`);
  const hidden = walk.filter((step) => step.transparent || (step.panel !== null && step.panel !== shown));
  assert.deepEqual(hidden, [], `${what}: focus landed in a hidden panel`);
  return walk;
}

// Animations still to run for more than a second, each named by its target: a
// screen that has just shown holds still but for short hover or focus
// transitions, since any running animation keeps the whole window drawing frames.
const lastingAnimations = (driver) => driver.execute(`return document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime - (a.currentTime ?? 0) > 1000)
  .map((a) => (a.animationName || a.transitionProperty || 'scripted') + ' on ' + (a.effect.target?.getAttribute('class') ?? a.effect.target?.tagName));`);

// Dims the Dashboard's "Backup" button, or brightens it again, and counts the transitions that change starts.
const dimBackupButton = (driver) => driver.execute(`const backup = [...document.querySelectorAll('main section[data-tab=zorvs] button')]
    .find((b) => b.textContent === 'Backup');
  backup.style.opacity = backup.style.opacity === '0.5' ? '' : '0.5';
  return backup.getAnimations().length;`);

const requestsIn = (path) => readText(path).split('\n').filter(Boolean).map((line) => JSON.parse(line));

test('tabs, roster selection, deletion and the settings loads with the real backend', async () => {
  const x = await startDisplay({ monitors: [[1400, 900]] });
  const home = freshHome();
  const requestLog = join(home.root, 'backend-requests.log');
  const driver = await Driver.start({
    display: x.display,
    env: { ...home.env, ZORVS_BACKEND_REQUEST_LOG: requestLog },
    logName: 'layout',
  });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });

    // The account and two Zorvs straight through the backend, then an ordinary sign-in.
    const account = await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
    assert.equal(account.success, true, JSON.stringify(account));
    const ada = await createZorv(driver, 'Ada', '#ff6600');
    const bo = await createZorv(driver, 'Bo', '#3399ff');
    assert.notEqual(ada.zorv_id, bo.zorv_id);

    await type(driver, byPlaceholder('Enter your username'), USER);
    await type(driver, byPlaceholder('Enter your master password'), PASSWORD);
    const beforeSignIn = requestsIn(requestLog).length;
    await click(driver, button('Sign In'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
    assert.deepEqual(await lastingAnimations(driver), [], 'the main layout as it shows');
    await driver.waitFor(`document.querySelector('[data-testid=roster-count]')?.textContent === '2'`, { what: 'two Zorvs in the roster' });

    // At the default window size every tab is whole on screen, the enlarged current one included.
    const fitted = await assertTabsFit(driver, 'default window');
    assert.ok(fitted.width > 1300 && fitted.width <= 1400, `the default window is ${fitted.width} px wide`);
    assert.ok(fitted.tabs.every((t) => t.fontSize < 36), 'the labels shrink below their full size at 1400 px');
    await windowShot(driver, x.display, 'layout-tabs-1400');

    // The keyboard reaches only what is shown: on the Dashboard, and on Settings with its many card headers.
    const dashboardWalk = await assertFocusStaysVisible(driver, 30, 'Dashboard');
    assert.ok(dashboardWalk.some((step) => step.panel === 'zorvs'), 'focus reached the Dashboard panel');
    await click(driver, tab('Settings'));
    await driver.waitFor(`document.querySelector('main section[data-visible=true]')?.dataset.tab === 'settings'`, { what: 'Settings panel' });
    const settingsWalk = await assertFocusStaysVisible(driver, 40, 'Settings');
    assert.ok(settingsWalk.some((step) => step.panel === 'settings'), 'focus reached the Settings panel');
    await click(driver, tab('Dashboard'));

    // The settings frame loads at once, whichever tab is shown: its key status and its own agent list.
    let afterSignIn = [];
    for (let i = 0; i < 100; i++) {
      afterSignIn = requestsIn(requestLog).slice(beforeSignIn).map((r) => r.command);
      if (afterSignIn.filter((c) => c === 'list-zorvs').length >= 2 && afterSignIn.includes('get-configured-api-keys')) break;
      await sleep(100);
    }
    assert.ok(afterSignIn.includes('authenticate'), afterSignIn.join(' '));
    const signedInAt = afterSignIn.indexOf('authenticate');
    const later = afterSignIn.slice(signedInAt + 1);
    assert.equal(later.filter((c) => c === 'list-zorvs').length, 2, `root and settings roster loads: ${later.join(' ')}`);
    assert.ok(later.includes('get-configured-api-keys'), later.join(' '));

    // The eight tabs in order; each press shows its own panel.
    const labels = await driver.execute(`return [...document.querySelectorAll('nav[aria-label=Tabs] button')].map((b) => b.textContent)`);
    assert.deepEqual(labels, ['Dashboard', 'Chat', 'Blocks', 'Relationships', 'Skills', 'Games', 'Wallets', 'Settings']);
    const ids = ['zorvs', 'dashboard', 'blocks', 'relationships', 'skills', 'games', 'economy', 'settings'];
    for (const [index, label] of labels.entries()) {
      await click(driver, tab(label));
      await driver.waitFor(`document.querySelector('main section[data-visible=true]')?.dataset.tab === ${text(ids[index])}`, { what: `${label} panel` });
      assert.equal(await driver.execute(`return document.querySelectorAll('main section[data-tab]').length`), 8);
    }
    await driver.waitFor(pageHas('Configure API keys and global preferences'), { what: 'settings heading' });
    await windowShot(driver, x.display, 'layout-settings-1400');

    // Ctrl-click adds on Chat, and replaces on the Dashboard.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard('Ada'));
    await driver.waitFor(`!!document.querySelector('aside [data-zorv-id][aria-current=true]')`, { what: 'the active card on Chat' });
    assert.deepEqual(await lastingAnimations(driver), [], 'the Chat tab with its active card');
    // A change on a hidden layer shows nothing and starts no transition (a late answer
    // dimming a Dashboard button would otherwise keep the window drawing); on the shown
    // layer the same change fades as the design says.
    assert.equal(await dimBackupButton(driver), 0, 'a hidden layer starts no transition');
    await ctrlClick(driver, rosterCard('Bo'));
    await driver.waitFor(pageHas('2 zorvs selected'), { what: 'two selected on Chat' });
    assert.deepEqual(await selectedNames(driver), ['Ada', 'Bo']);
    await windowShot(driver, x.display, 'layout-chat-two-selected-1400');
    await click(driver, tab('Dashboard'));
    await driver.waitFor(`document.querySelector('main section[data-visible=true]')?.dataset.tab === 'zorvs'`, { what: 'Dashboard panel' });
    assert.ok((await dimBackupButton(driver)) > 0, 'the shown layer fades the same change');
    assert.deepEqual(await selectedNames(driver), []);
    await click(driver, rosterCard('Ada'));
    await ctrlClick(driver, rosterCard('Bo'));
    await driver.waitFor(`document.querySelectorAll('aside [data-zorv-id][aria-pressed=true]').length === 1`, { what: 'one selected' });
    assert.deepEqual(await selectedNames(driver), ['Bo']);
    assert.equal(await driver.execute(`return ${pageHas('zorvs selected')}`), false);
    await click(driver, tab('Chat'));
    assert.deepEqual(await selectedNames(driver), ['Ada', 'Bo']);
    await click(driver, tab('Dashboard'));

    // Deleting asks for the master password, removes the Zorv in the backend and reloads on the same tab.
    await click(driver, `//div[@data-sortable-id=${text(ada.zorv_id)}]//button[normalize-space()="Delete"]`);
    await driver.waitFor(pageHas('⚠️ Delete Zorv?'), { what: 'delete dialog' });
    const confirmDisabled = () => driver.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Delete Zorv').disabled`);
    assert.equal(await confirmDisabled(), true);
    await type(driver, byPlaceholder('Master password'), 'not it');
    assert.equal(await confirmDisabled(), true);
    await type(driver, byPlaceholder('Master password'), PASSWORD);
    assert.equal(await confirmDisabled(), false);
    await windowShot(driver, x.display, 'layout-delete-dialog-1400');
    await click(driver, button('Delete Zorv'));
    await driver.waitFor(`document.querySelector('[data-testid=roster-count]')?.textContent === '1' && ${mainLayoutShown}`, { timeout: 30000, what: 'reloaded roster' });
    assert.equal(await visibleLayer(driver), 'zorvs');
    assert.equal(await driver.execute(`return document.querySelector('nav[aria-label=Tabs] [aria-current=page]').textContent`), 'Dashboard');
    const roster = await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD });
    assert.deepEqual(roster.map((z) => z.name), ['Bo']);
    const deletions = requestsIn(requestLog).filter((r) => r.command === 'delete-zorv');
    assert.equal(deletions.length, 1);
    assert.deepEqual(deletions[0].args, [USER, ada.zorv_id]);
    assert.deepEqual(deletions[0].secret_names, ['password']);
    assert.ok(!readText(requestLog).includes(PASSWORD), 'no password in the request log');

    // 900 pixels wide: the settings cards stand in one column, the left column's first.
    await driver.request('POST', driver.s('/window/rect'), { x: 0, y: 0, width: 900, height: 900 });
    await driver.waitFor('window.innerWidth <= 900', { what: 'narrow window' });
    await click(driver, tab('Settings'));
    const oneColumn = await driver.execute(`const [a, b] = ['settings-column-1', 'settings-column-2']
      .map((id) => document.querySelector('[data-testid=' + id + ']').getBoundingClientRect());
      return b.top >= a.bottom && a.left === b.left`);
    assert.equal(oneColumn, true);
    await windowShot(driver, x.display, 'layout-settings-900');
    await assertTabsFit(driver, '900 px window');
    await click(driver, tab('Chat'));
    await windowShot(driver, x.display, 'layout-chat-900');
  } finally {
    await driver.close();
    x.stop();
  }
});
