// The capability grant, the opener's link interception, the asset protocol's
// scope and the file-access scope, seen from the main window's page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Driver, startDisplay, freshHome, readText, sleep } from './harness.mjs';

// 1x1 opaque PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// A home with files inside and outside the scopes, and a fake desktop opener
// first on PATH that records the one argument it is given.
function prepareHome() {
  const home = freshHome();
  const tmp = join(home.root, 'tmp');
  const bin = join(home.root, 'bin');
  const openerLog = join(home.root, 'opener.log');
  const crops = join(home.env.XDG_RUNTIME_DIR, 'zorvs_avatars');
  for (const d of [tmp, bin, crops, join(home.root, '.ssh'), join(home.root, 'Documents')])
    mkdirSync(d, { recursive: true, mode: 0o700 });
  // What an earlier run left: gone once the app has started.
  writeFileSync(join(crops, 'cropped_1.png'), PIXEL);
  writeFileSync(join(home.root, '.ssh', 'key.png'), PIXEL);
  writeFileSync(join(home.root, 'Documents', 'note.txt'), 'hi\n');
  // The backend's layout: a Zorv's avatar below the user's directory, the database beside it.
  const user = join(home.env.XDG_DATA_HOME, 'zorvs', 'users', 'u1');
  mkdirSync(join(user, 'zorvs', 'z1'), { recursive: true });
  writeFileSync(join(user, 'zorvs', 'z1', 'avatar.png'), PIXEL);
  writeFileSync(join(user, 'zorvs.db'), PIXEL);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${openerLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  home.env.TMPDIR = tmp;
  home.env.PATH = `${bin}:${process.env.PATH}`;
  return { home, tmp, crops, openerLog };
}

async function waitForText(path, text, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (readText(path).includes(text)) return readText(path);
    await sleep(50);
  }
  return readText(path);
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
async function click(driver, selector) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: selector });
  await driver.request('POST', driver.s(`/element/${found[ELEMENT]}/click`), {});
}

test('grant, link interception, asset scope and file scope from window "main"', async () => {
  const x = await startDisplay();
  const { home, crops, openerLog } = prepareHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'capabilities' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
    const invoke = (command, args = {}) =>
      driver.run('return await window.__ZORVS_IPC__.invoke(args[0], args[1])', command, args);
    assert.equal(existsSync(join(crops, 'cropped_1.png')), false, 'a crop of an earlier run is left');

    // Grant: window actions are refused with the shell's exact text; granted getters answer.
    await assert.rejects(invoke('plugin:window|close', { label: 'main' }),
      (e) => e.message === 'Command plugin:window|close not allowed by ACL');
    // The close hook's answer closes a window only while a close request waits for it.
    await assert.rejects(invoke('__shell|close_window', {}), (e) => e.message === 'No close request is pending');
    assert.equal(await driver.execute('return document.readyState'), 'complete');
    await assert.rejects(invoke('plugin:process|exit', { code: 3 }),
      (e) => e.message === 'Command plugin:process|exit not allowed by ACL');
    await assert.rejects(invoke('plugin:shell|execute', { program: 'sh' }),
      (e) => e.message === 'Command plugin:shell|execute not allowed by ACL');
    assert.equal(await invoke('plugin:app|version'), '0.9.5');
    assert.equal(await invoke('plugin:window|title'), 'Zorvs');

    // File scope: bytes come back as an array of numbers; outside the scope the resolved path is named.
    assert.deepEqual(await invoke('plugin:fs|read_file', { path: join(home.root, 'Documents', 'note.txt') }),
      [104, 105, 10]);
    await assert.rejects(invoke('plugin:fs|read_file', { path: '/etc/hostname' }),
      (e) => e.message === 'forbidden path: /etc/hostname');
    await assert.rejects(invoke('plugin:fs|read_file', { path: join(home.root, '.ssh', 'key.png') }),
      (e) => e.message === `forbidden path: ${join(home.root, '.ssh', 'key.png')}`);

    // Shell open: the validation pattern, then the desktop opener with the URL as one argument.
    await assert.rejects(invoke('plugin:shell|open', { path: 'file:///etc/passwd' }), /validation/);
    await assert.rejects(invoke('plugin:shell|open', { path: 'https://a' }), /validation/);
    await invoke('plugin:shell|open', { path: 'https://example.org/releases' });
    assert.match(await waitForText(openerLog, 'https://example.org/releases'), /^1\|https:\/\/example\.org\/releases$/m);

    // Link interception: a "_blank" link goes to the opener and the page stays where it is.
    const before = await driver.execute('return location.href');
    await driver.execute(`
      const add = (id, href, target, handled) => {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target;
        if (handled) a.addEventListener('click', (e) => e.preventDefault());
        a.style.cssText = 'display:block;position:relative;z-index:2147483647;font-size:40px;background:#fff';
        document.body.prepend(a);
      };
      add('same-tab', 'https://example.org/same-tab', '', false);
      add('handled', 'https://example.org/handled', '_blank', true);
      add('ftp', 'ftp://example.org/file', '_blank', false);
      add('blank', 'https://example.org/blank?a=1&b=2', '_blank', false);`);
    await driver.waitFor("document.visibilityState === 'visible'", { what: 'main window shown', timeout: 20000 });
    for (const id of ['same-tab', 'handled', 'ftp', 'blank']) await click(driver, `#${id}`);
    const log = await waitForText(openerLog, 'https://example.org/blank');
    assert.match(log, /^1\|https:\/\/example\.org\/blank\?a=1&b=2$/m);
    assert.doesNotMatch(log, /same-tab|handled|ftp:/);
    // The links were clicked in order, so once the last one reached the opener the
    // earlier ones have been decided too.
    assert.equal(await driver.execute('return location.href'), before);
    assert.ok(await driver.execute("return !!document.getElementById('blank')"), 'the page did not reload');

    // Asset protocol: a cropped avatar under the scope loads (and may be drawn on a canvas);
    // a picture under ~/.ssh does not.
    const load = (path, crossOrigin) => driver.run(`
      const img = new Image();
      if (args[1]) img.crossOrigin = 'anonymous';
      const loaded = await new Promise((resolve) => {
        img.onload = () => resolve(true);
        img.onerror = () => resolve(false);
        img.src = window.__ZORVS_IPC__.convertFileSrc(args[0]);
      });
      if (!loaded) return { loaded };
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 1;
      canvas.getContext('2d').drawImage(img, 0, 0);
      let readable = true;
      try { canvas.toDataURL(); } catch { readable = false; }
      return { loaded, width: img.naturalWidth, readable };`, path, crossOrigin);
    const crop = await invoke('save_cropped_avatar', { base64Data: PIXEL.toString('base64') });
    assert.equal(dirname(crop), crops);
    assert.deepEqual(await load(crop, false), { loaded: true, width: 1, readable: false });
    assert.deepEqual(await load(crop, true), { loaded: true, width: 1, readable: true });
    assert.deepEqual(await load(join(home.root, '.ssh', 'key.png'), false), { loaded: false });
    // A Zorv's avatar loads; the database beside it does not, whatever it holds.
    const user = join(home.env.XDG_DATA_HOME, 'zorvs', 'users', 'u1');
    assert.deepEqual(await load(join(user, 'zorvs', 'z1', 'avatar.png'), false), { loaded: true, width: 1, readable: false });
    assert.deepEqual(await load(join(user, 'zorvs.db'), false), { loaded: false });
    assert.deepEqual(await load(join(home.root, 'Documents', 'note.txt'), false), { loaded: false });
  } finally {
    await driver.close();
    x.stop();
  }
});
