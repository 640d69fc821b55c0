// Idle benchmark: the CPU the whole process tree (zorvs, its web processes and
// the backend) uses over a window of rest on the sign-in screen, on the main
// layout and on the chat with a Zorv open, each beside the same window with its
// animations paused (the floor), in turn, in the same run; and the first window
// of each screen, from the moment it shows, with nothing paused, beside WebKit's
// own cost of that first paint: the same screen drawn again with nothing to
// load, and (for the sign-in screen, whose field takes the focus) a bare page
// with one focused field, from its load. Prints figures only.
// The bare page needs a front end built with ZORVS_TEST_PAGES=1.
// Usage: node tests/bench/idle_cpu.mjs <build-dir-with-automation> [pairs] [seconds]
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { Driver, startDisplay, freshHome, sleep, text, pageHas, click, invokeIn, signInAs } from '../e2e/harness.mjs';
import { CLOCK_TICKS as ticks, allStats, comm, median, tree, treeTicks } from './proc.mjs';

const buildDir = process.argv[2] || 'build-test';
const pairs = Number(process.argv[3] || 3);
const seconds = Number(process.argv[4] || 10);
process.env.ZORVS_BIN = resolve(buildDir, 'zorvs');
const USER = 'bench_user';
const PASSWORD = 'bench pass 55';

// Share of one core the tree used over the window; processes present at both ends.
async function idleShare(root, over = seconds) {
  const before = treeTicks(root);
  await sleep(over * 1000);
  const after = treeTicks(root);
  let used = 0;
  const parts = [];
  for (const [pid, cpu] of after) {
    if (!before.has(pid)) continue;
    const delta = cpu - before.get(pid);
    used += delta;
    if (delta > 0) parts.push(`${comm(pid)} ${((100 * delta) / ticks / over).toFixed(1)}`);
  }
  return { share: (100 * used) / ticks / over, parts: parts.join(', ') };
}

// Pauses every animation and transition of the page (and what starts later), or lets them run again.
const PAUSE = `
  let style = document.getElementById('bench-paused');
  if (!style) {
    style = document.createElement('style');
    style.id = 'bench-paused';
    style.textContent = '*, *::before, *::after { animation-play-state: paused !important; transition: none !important; }';
    document.head.appendChild(style);
  }
  for (const a of document.getAnimations()) a.pause();`;
const RESUME = `
  document.getElementById('bench-paused')?.remove();
  for (const a of document.getAnimations()) if (a.playState === 'paused') a.play();`;

function zorvsPid(driver) {
  const found = tree(driver.proc.pid, allStats()).find((pid) => comm(pid) === 'zorvs');
  if (!found) throw new Error('no zorvs process under the driver');
  return found;
}

// The desktop's rule: a caret blinks for gtk-cursor-blink-timeout (10 s) after
// an input and then rests. A key press from the X server (WebDriver's keys do
// not pass through the toolkit) starts it blinking; the window just after it.
const BLINK_SECONDS = 8;
async function afterKeyPress(display, root) {
  execFileSync('xdotool', ['key', 'shift'], { env: { ...process.env, DISPLAY: display } });
  await sleep(200);
  return idleShare(root, BLINK_SECONDS);
}

// The first window of a screen, from the moment it shows, and what was moving as it began.
async function firstWindow(driver, root) {
  const moving = await driver.execute(`return document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
    const target = a.effect && a.effect.target;
    const where = target ? (target.getAttribute('data-testid') || target.tagName.toLowerCase() + '.' + String(target.className).split(' ').slice(0, 3).join('.')) : '?';
    return (a.animationName || a.transitionProperty || 'script') + ' on ' + where;
  });`);
  const share = await idleShare(root);
  return { ...share, moving };
}

// The same screen drawn afresh with nothing to fetch, compile or ask, and
// nothing moving: the page is hidden for a moment and shown again with its
// animations paused, its focus given back; the first window from then is
// layout, paint and compositing alone.
async function redrawnWindow(driver, root) {
  await driver.execute(`${PAUSE} window.__benchFocus = document.activeElement; document.getElementById('root').style.display = 'none';`);
  await sleep(1000);
  await driver.execute(`document.getElementById('root').style.display = '';
    if (window.__benchFocus && window.__benchFocus !== document.body) window.__benchFocus.focus();`);
  const share = await idleShare(root);
  await driver.execute(RESUME);
  return share;
}

// A page with one focused field and nothing else, from its load: what any page
// whose caret blinks as it shows costs. Null when the build has no test pages
// (the app's own page answers then, whose field has another id).
async function bareFieldWindow(driver, root) {
  await driver.request('POST', driver.s('/url'), { url: 'zorvs://localhost/test-pages/bare-field.html' });
  const loaded = await driver.waitFor("document.readyState === 'complete' && document.activeElement?.id === 'bare-field'",
    { timeout: 15000, what: 'the bare page' }).then(() => true, () => false);
  const share = loaded ? await idleShare(root) : null;
  await driver.request('POST', driver.s('/url'), { url: 'zorvs://localhost/' });
  return share;
}

// The screen as a page of its own: its markup and style sheets written into a
// fresh document, with no script. The first window from then is what WebKit
// costs to show that page at all. It ends the app's page; the caller loads it again.
async function staticCopyWindow(driver, root) {
  await driver.execute(`const copy = document.documentElement.cloneNode(true);
    for (const script of copy.querySelectorAll('script')) script.remove();
    // Nothing moves in it: what it costs is the first paint alone.
    const still = document.createElement('style');
    still.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    copy.querySelector('head').appendChild(still);
    const html = '<!doctype html>' + copy.outerHTML;
    setTimeout(() => { document.open(); document.write(html); document.close(); document.documentElement.dataset.benchCopy = '1'; }, 0);`);
  await driver.waitFor("document.documentElement.dataset.benchCopy === '1' && document.readyState === 'complete'", { what: 'the static copy' });
  return idleShare(root);
}

async function screen(driver, display, root, name, first, bare = null) {
  const redrawn = await redrawnWindow(driver, root);
  console.log(`${name}: the first ${seconds} s from the moment it shows: ${first.share.toFixed(1)} % of a core (${first.parts || 'nothing'}) (target ≤ 2 %)`);
  console.log(`  WebKit's floor: the same screen drawn again with nothing to load ${redrawn.share.toFixed(1)} % (${redrawn.parts || 'nothing'})` +
    (bare ? `; a bare page with one focused field, from its load, ${bare.share.toFixed(1)} % (${bare.parts || 'nothing'})` : ''));
  console.log(`  moving as it showed: ${first.moving.length ? first.moving.join('; ') : 'nothing'}`);
  const running = [];
  const paused = [];
  for (let pair = 0; pair < pairs; pair++) {
    await driver.execute(RESUME);
    await sleep(500);
    const a = await idleShare(root);
    running.push(a.share);
    await driver.execute(PAUSE);
    await sleep(500);
    const b = await idleShare(root);
    paused.push(b.share);
    console.log(`  ${name} pair ${pair + 1}: running ${a.share.toFixed(1)} % (${a.parts || 'nothing'}); paused ${b.share.toFixed(1)} % (${b.parts || 'nothing'})`);
  }
  const hasField = await driver.execute('const e = document.activeElement; return !!e && e !== document.body;');
  const blinking = hasField ? await afterKeyPress(display, root) : null;
  // What is left with nothing moving: a focused field's caret is no animation.
  const focused = await driver.execute('const e = document.activeElement; if (e && e !== document.body) { e.blur(); return e.tagName; } return null;');
  const unfocused = focused ? (await idleShare(root)).share : null;
  // The caret's own floor: one plain field focused on an otherwise empty page, in the same window.
  let bareCaret = null;
  let bareBlinking = null;
  if (focused) {
    await driver.execute(`document.getElementById('root').style.display = 'none';
      const field = document.createElement('input'); field.id = 'bench-bare'; document.body.appendChild(field); field.focus();`);
    await sleep(500);
    bareCaret = (await idleShare(root)).share;
    bareBlinking = (await afterKeyPress(display, root)).share;
    await driver.execute(`document.getElementById('bench-bare').remove(); document.getElementById('root').style.display = '';`);
  }
  await driver.execute(RESUME);
  console.log(`${name}: idle CPU of the tree over ${seconds} s, median of ${pairs}: ${median(running).toFixed(1)} % of a core; ` +
    `animations paused ${median(paused).toFixed(1)} %` +
    (unfocused === null ? '' : `; paused with the focused ${focused.toLowerCase()} blurred (no caret) ${unfocused.toFixed(1)} %; ` +
      `a plain field's caret on an empty page ${bareCaret.toFixed(1)} %`) + ' (target ≤ 2 %)');
  if (blinking) {
    console.log(`  the ${BLINK_SECONDS} s after a key press, the caret blinking: ${blinking.share.toFixed(1)} % (${blinking.parts || 'nothing'}); ` +
      `a plain field's caret on an empty page ${bareBlinking.toFixed(1)} %`);
  }
  const copy = await staticCopyWindow(driver, root);
  console.log(`  WebKit's floor for the first window: the screen as a page with no script, from its first paint, ${copy.share.toFixed(1)} % (${copy.parts || 'nothing'})`);
  await driver.request('POST', driver.s('/url'), { url: 'zorvs://localhost/' });
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
}

const x = await startDisplay({ monitors: [[1400, 1000]] });
const home = freshHome();
const driver = await Driver.start({ display: x.display, env: home.env, logName: 'bench-idle' });
try {
  await driver.newSession();
  await driver.request('POST', driver.s('/timeouts'), { script: 600000 });
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
  await invokeIn(driver, 'create_zorv', {
    userId: USER, name: 'Resting', genesisPrompt: 'Answers briefly.', aiProvider: 'ollama', aiModel: 'llama3.2', voiceModel: '',
    ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#3399ff', avatarFile: null,
    generateAvatar: false, avatarStyle: null,
  });
  const root = zorvsPid(driver);
  // The bare page first; then the sign-in screen loaded afresh, now that the
  // account exists: the first window starts as it shows.
  const bare = await bareFieldWindow(driver, root);
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  // Loaded again as a start loads it: a page the driver navigated to does not start its caret blinking.
  await driver.execute('location.reload()');
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  let first = await firstWindow(driver, root);
  await screen(driver, x.display, root, 'sign-in screen', first, bare);
  await signInAs(driver, USER, PASSWORD);
  first = await firstWindow(driver, root);
  await screen(driver, x.display, root, 'main layout', first);
  await signInAs(driver, USER, PASSWORD);
  // The chat with a Zorv open.
  await click(driver, `//nav[@aria-label="Tabs"]//button[normalize-space()="Chat"]`);
  await click(driver, `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text('Resting')}]]`);
  await driver.waitFor(`!!document.querySelector('[data-testid=message-list]')`, { what: 'the chat' });
  first = await firstWindow(driver, root);
  await screen(driver, x.display, root, 'chat with a Zorv open', first);
} finally {
  await driver.close();
  x.stop();
}
