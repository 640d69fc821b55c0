// End-to-end harness: a private Xvfb display, fresh home directories, and the
// real zorvs driven through WebKitWebDriver's W3C protocol on loopback.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, writeFileSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import http from 'node:http';

export const ARTIFACTS = process.env.ZORVS_E2E_ARTIFACTS || join(tmpdir(), 'zorvs-e2e');
mkdirSync(ARTIFACTS, { recursive: true });

// Read when used, so a script may set it after importing this module.
export function zorvsBinary() {
  if (!process.env.ZORVS_BIN) throw new Error('ZORVS_BIN is not set');
  return process.env.ZORVS_BIN;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Starts a private X display on a free number: Xvfb for one monitor; for
// several, Xorg's dummy driver, whose RandR outputs the toolkit reads as
// monitors (Xvfb cannot define more than one RandR monitor).
export async function startDisplay({ monitors = [[1920, 1080]] } = {}) {
  for (let n = 90 + Math.floor(Math.random() * 400); ; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    let proc;
    if (monitors.length === 1) {
      const [w, h] = monitors[0];
      proc = spawn('Xvfb', [`:${n}`, '-nolisten', 'tcp', '-noreset', '-screen', '0', `${w}x${h}x24`], { stdio: 'ignore' });
    } else {
      const dir = mkdtempSync(join(tmpdir(), 'zorvs-xorg-'));
      const width = monitors.reduce((sum, [w]) => sum + w, 0);
      const height = Math.max(...monitors.map(([, h]) => h));
      writeFileSync(join(dir, 'xorg.conf'), `Section "Device"\n Identifier "dummy"\n Driver "dummy"\n VideoRam 256000\nEndSection\n` +
        `Section "Screen"\n Identifier "screen"\n Device "dummy"\n DefaultDepth 24\n SubSection "Display"\n  Depth 24\n  Virtual ${width} ${height}\n EndSubSection\nEndSection\n`);
      proc = spawn('Xorg', [`:${n}`, '-noreset', '-nolisten', 'tcp', '-config', join(dir, 'xorg.conf'), '-logfile', join(dir, 'xorg.log')],
        { stdio: 'ignore' });
    }
    for (let i = 0; i < 100; i++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`)) {
        const display = `:${n}`;
        if (monitors.length > 1) {
          try {
            await layOutMonitors(display, monitors);
            // Ask once for the monitor list: the server settles its layout on the first query.
            displayMonitors(display);
          } catch (error) {
            // A server left running would keep the test process alive after the failure.
            proc.kill('SIGKILL');
            throw error;
          }
        }
        return { display, proc, stop: () => proc.kill('SIGTERM') };
      }
      if (proc.exitCode !== null) break;
      await sleep(50);
    }
    proc.kill('SIGKILL');
  }
}

async function layOutMonitors(display, monitors) {
  const xrandr = (...args) => execFileSync('xrandr', ['-display', display, ...args], { encoding: 'utf8' });
  for (let i = 0; i < 50 && !/DUMMY0 connected/.test(safe(() => xrandr())); i++) await sleep(50);
  let previous;
  monitors.forEach(([w, h], index) => {
    const line = execFileSync('cvt', [String(w), String(h), '60'], { encoding: 'utf8' }).trim().split('\n').pop();
    const mode = `zorvs_${w}x${h}`;
    try { xrandr('--newmode', mode, ...line.replace(/^Modeline "[^"]+"\s+/, '').split(/\s+/)); } catch {}
    xrandr('--addmode', `DUMMY${index}`, mode);
    const place = previous ? ['--right-of', previous] : ['--pos', '0x0'];
    xrandr('--output', `DUMMY${index}`, '--mode', mode, ...place);
    previous = `DUMMY${index}`;
  });
}

function safe(fn) { try { return fn(); } catch { return ''; } }

// The RandR monitors of a display, as the X server reports them.
export function displayMonitors(display) {
  const out = execFileSync('xrandr', ['-display', display, '--listmonitors'], { encoding: 'utf8' });
  return [...out.matchAll(/^\s*\d+: \S+ (\d+)\/\d+x(\d+)\/\d+\+(-?\d+)\+(-?\d+)/gm)].map((m) => ({ width: +m[1], height: +m[2], x: +m[3], y: +m[4] }));
}

// A fresh user: WebKit and the backend write under HOME and the XDG directories.
export function freshHome(extra = {}) {
  const root = mkdtempSync(join(tmpdir(), 'zorvs-home-'));
  const dirs = { HOME: root, XDG_DATA_HOME: join(root, '.local/share'), XDG_CACHE_HOME: join(root, '.cache'),
    XDG_CONFIG_HOME: join(root, '.config'), XDG_RUNTIME_DIR: join(root, 'run') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return { root, env: { ...dirs, ...extra } };
}

export class Driver {
  constructor(port, proc, logPath) { this.port = port; this.proc = proc; this.logPath = logPath; this.session = null; }

  // `prefix`: a command the driver (and so the app) is started through, which execs it in the same process.
  static async start({ display, env = {}, logName = 'driver', prefix = [] }) {
    const port = await freePort();
    const logPath = join(ARTIFACTS, `${logName}-${port}.log`);
    const out = [];
    const [program, ...args] = [...prefix, 'WebKitWebDriver', `--port=${port}`];
    const proc = spawn(program, args, {
      env: { ...process.env, ...env, DISPLAY: display, NO_AT_BRIDGE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    proc.stdout.on('data', (d) => out.push(d));
    proc.stderr.on('data', (d) => out.push(d));
    proc.on('exit', () => writeFileSync(logPath, Buffer.concat(out)));
    const driver = new Driver(port, proc, logPath);
    driver.display = display;
    driver.output = () => Buffer.concat(out).toString();
    for (let i = 0; i < 100; i++) {
      try { await driver.request('GET', '/status'); return driver; } catch { await sleep(50); }
    }
    throw new Error('WebKitWebDriver did not start');
  }

  async request(method, path, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async newSession({ binary = zorvsBinary() } = {}) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary } } },
    });
    this.session = value.sessionId;
    return value;
  }

  s(path) { return `/session/${this.session}${path}`; }
  execute(script, args = []) { return this.request('POST', this.s('/execute/sync'), { script, args }); }
  executeAsync(script, args = []) { return this.request('POST', this.s('/execute/async'), { script, args }); }
  // Runs an async function body in the page: `return await ...` works inside.
  run(body, ...args) {
    return this.executeAsync(`const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message ? e.message : e) }));`, args)
      .then((r) => { if (!r.ok) throw new Error(r.e); return r.v; });
  }
  url() { return this.request('GET', this.s('/url')); }
  // WebKitWebDriver's own screenshot never answers for our windows under Xvfb,
  // so pictures are taken from the X server.
  screenshot(name) { return screenshotDisplay(this.display, name); }
  async waitFor(condition, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      try { last = await this.execute(`return (${condition})`); if (last) return last; } catch (e) { last = e.message; }
      await sleep(interval);
    }
    throw new Error(`timed out waiting for ${what}: ${last}`);
  }
  async close() {
    if (this.session) { try { await this.request('DELETE', this.s('')); } catch {} this.session = null; }
    this.proc.kill('SIGTERM');
    // Closed before: a driver ended by the signal has no exit code, only the signal's name.
    await new Promise((r) => (this.proc.exitCode !== null || this.proc.signalCode !== null ? r() : this.proc.on('exit', r)));
  }
}

// The whole screen of a display, through ImageMagick's import (for windows the
// driver does not own, such as the splash).
export function screenshotDisplay(display, name) {
  const path = join(ARTIFACTS, `${name}.png`);
  execFileSync('import', ['-display', display, '-window', 'root', path]);
  return path;
}

// Top-level windows of a display, as xwininfo sees them (name, size, position, map state).
export function listWindows(display) {
  // A window destroyed while xwininfo walks the tree fails the walk; the next one sees the tree without it.
  let out;
  for (let attempt = 0; ; attempt++) {
    try {
      out = execFileSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      break;
    } catch (error) {
      if (attempt >= 20 || !/Bad Window|Bad Drawable|Can't query window tree/.test(String(error.stderr))) throw error;
    }
  }
  return out.split('\n').filter((l) => /^\s+0x[0-9a-f]+ "/.test(l)).map((l) => {
    const m = l.match(/^\s+(0x[0-9a-f]+) "([^"]*)".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    return m && { id: m[1], name: m[2], width: +m[3], height: +m[4], x: +m[5], y: +m[6] };
  }).filter(Boolean);
}

export function windowInfo(display, id) {
  return execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8' });
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return 0; }
}

// The process named `name` somewhere below `root` (the app below its driver,
// the backend below the app).
export function processUnder(root, name) {
  const below = (pid) => { for (let p = parentOf(pid); p > 1; p = parentOf(p)) if (p === root) return true; return false; };
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let comm = '';
    try { comm = readFileSync(`/proc/${entry}/comm`, 'utf8').trim(); } catch {}
    if (comm === name && below(Number(entry))) return Number(entry);
  }
  throw new Error(`no ${name} process below ${root}`);
}

// Waits until `pid` has ended: gone, or a zombie its parent has not reaped yet.
export async function processEnded(pid, { timeout = 30000, what = `process ${pid}` } = {}) {
  const ended = () => {
    try { const stat = readFileSync(`/proc/${pid}/stat`, 'utf8'); return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z'; } catch { return true; }
  };
  for (const deadline = Date.now() + timeout; !ended(); await sleep(20)) {
    if (Date.now() > deadline) throw new Error(`${what} did not end within ${timeout} ms`);
  }
}

export function readText(path) { return existsSync(path) ? readFileSync(path, 'utf8') : ''; }
export { sleep };

// Polls a condition of this process (a fake's state) until it holds.
export async function until(condition, what, timeout = 60000) {
  for (const deadline = Date.now() + timeout; !condition(); await sleep(100)) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
  }
}

// Page queries and element actions shared by the screen tests.
export const text = (s) => JSON.stringify(s);
export const pageHas = (s) => `document.body.innerText.includes(${text(s)})`;
// The page's animations that never end, each named by its target; a screen at
// rest must have none, or the page keeps drawing frames.
export const endlessAnimations = (driver) => driver.execute(`return document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime === Infinity)
  .map((a) => (a.animationName || 'scripted') + ' on ' + (a.effect.target?.getAttribute('class') ?? a.effect.target?.tagName));`);
export const button = (label) => `//button[normalize-space()=${text(label)}]`;
export const byPlaceholder = (placeholder) => `//input[@placeholder=${text(placeholder)}]`;

export async function element(driver, xpath) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'xpath', value: xpath });
  return Object.values(found)[0];
}
// An element that a transition, a toast or a re-render briefly covers or
// replaces is tried again for a few seconds, as a user would click once it is there.
export async function click(driver, xpath, { timeout = 5000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      await driver.request('POST', driver.s(`/element/${await element(driver, xpath)}/click`), {});
      return;
    } catch (error) {
      if (Date.now() > deadline || !/not interactable|stale element|no such element|click intercepted/.test(error.message)) throw error;
      await sleep(100);
    }
  }
}
// A click with Control held, as a user adds a second Zorv to a selection.
export async function ctrlClick(driver, xpath) {
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(driver, xpath) };
  const CONTROL = '\uE009';
  await driver.request('POST', driver.s('/actions'), {
    actions: [
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: CONTROL }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: CONTROL }] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pause' }, { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' },
      ] },
    ],
  });
  await driver.request('DELETE', driver.s('/actions'));
}

export async function type(driver, xpath, value) {
  const id = await element(driver, xpath);
  await driver.request('POST', driver.s(`/element/${id}/clear`), {});
  await driver.request('POST', driver.s(`/element/${id}/value`), { text: value });
}
// A command invoked from the page, as the front end would.
export const invokeIn = (driver, command, args) =>
  driver.run(`return await window.__ZORVS_IPC__.invoke(args[0], args[1])`, command, args);

export const buttonStarting = (label) => `//button[starts-with(normalize-space(), ${text(label)})]`;
export const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";

// From the login screen through the onboarding wizard to the main layout, by
// the straight road: the provider step skipped, the pinning token given.
export async function createAccountThroughWizard(driver, { user, password, pinata }) {
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  await click(driver, button('Create New Account'));
  await driver.waitFor(pageHas('Welcome to Zorvs AI'), { what: 'wizard' });
  await click(driver, buttonStarting('Get Started'));
  await type(driver, '//input[@id="wizard-username"]', user);
  await type(driver, '//input[@id="wizard-password"]', password);
  await type(driver, '//input[@id="wizard-confirm"]', password);
  await click(driver, buttonStarting('Create Account'));
  await driver.waitFor(pageHas('AI Provider Setup'), { timeout: 60000, what: 'provider step' });
  await click(driver, button('Skip for now'));
  await driver.waitFor(pageHas('Pinata IPFS Setup'), { what: 'pinning step' });
  await type(driver, '//input[@id="wizard-pinata"]', pinata);
  await click(driver, button('Continue →'));
  await driver.waitFor(pageHas("You're All Set!"), { what: 'completion step' });
  await click(driver, buttonStarting('Get Started'));
  await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
}

// Answers the application's GTK file dialog titled `title` with `path`, as a
// user typing the location would (no window manager: focus is set directly).
// A save dialog preselects only the suggested name's stem, so `replaceName`
// selects the whole entry first and the typed path is taken as it stands.
export async function answerFileDialog(display, title, path, { timeout = 20000, replaceName = false } = {}) {
  const env = { ...process.env, DISPLAY: display };
  const find = () => {
    try { return execFileSync('xdotool', ['search', '--name', `^${title}$`], { env }).toString().trim().split('\n')[0]; }
    catch { return ''; }
  };
  const deadline = Date.now() + timeout;
  let id = '';
  while (!(id = find()) && Date.now() < deadline) await sleep(200);
  if (!id) throw new Error(`no file dialog titled ${title}`);
  // On a loaded machine the chooser may map its location entry after the keys
  // came, and they are lost: the path is typed again, replacing what the entry
  // holds, until the dialog has taken it and closed.
  for (let attempt = 0; ; attempt++) {
    await sleep(500);  // the chooser takes keys once it has mapped its entry
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', id], { env });
      execFileSync('xdotool', ['key', '--window', id, 'ctrl+l'], { env });
      await sleep(300);
      if (replaceName || attempt > 0) execFileSync('xdotool', ['key', '--window', id, 'ctrl+a'], { env });
      execFileSync('xdotool', ['type', '--delay', '15', path], { env });
      await sleep(300);
      execFileSync('xdotool', ['key', 'Return'], { env });
    } catch (error) {
      if (find() !== id) return;  // it closed under the keys
      throw error;
    }
    for (const until = Date.now() + 5000; Date.now() < until; await sleep(200)) if (find() !== id) return;
    if (Date.now() > deadline + 20000) throw new Error(`the file dialog ${title} did not take ${path}`);
  }
}

// The login screen's form, to the main layout.
export async function signInAs(driver, user, password) {
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  await type(driver, byPlaceholder('Enter your username'), user);
  await type(driver, byPlaceholder('Enter your master password'), password);
  await click(driver, button('Sign In'));
  await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
}

// A full-window picture of the application's window (the display may be larger).
export async function windowShot(driver, display, name) {
  const { width, height } = await driver.request('GET', driver.s('/window/rect'));
  const path = join(ARTIFACTS, `${name}.png`);
  execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${width}x${height}+0+0`, '+repage', path]);
  return path;
}

// Players named as the native probe looks for them; each records its argv,
// keeps a copy of what it was given (the app removes a reply once played) and
// takes a while, as a real one would.
export function stubAudioPlayers(seconds) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-players-'));
  const log = join(dir, 'played.log');
  const heard = join(dir, 'heard');
  mkdirSync(heard);
  for (const name of ['pw-play', 'ffplay', 'aplay']) {
    const path = join(dir, name);
    writeFileSync(path, `#!/bin/sh
case "$1" in --help|-version) exit 0;; esac
for a in "$@"; do last="$a"; done
cp "$last" ${JSON.stringify(heard)}/ 2>/dev/null
printf '%s' "${name}" >> ${JSON.stringify(log)}
for a in "$@"; do printf ' %s' "$a" >> ${JSON.stringify(log)}; done
echo >> ${JSON.stringify(log)}
exec sleep ${seconds}
`);
    chmodSync(path, 0o755);
  }
  return {
    dir,
    log,
    played: () => readText(log).split('\n').filter(Boolean),
    // The copy of a played file, by the path the player was given.
    copyOf: (path) => join(heard, path.slice(path.lastIndexOf('/') + 1)),
  };
}

// Asks the window to close the way a window manager's close button does
// (WM_DELETE_WINDOW); there is no window manager under Xvfb to do it.
const CLOSE_WINDOW_PY = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
display = x.XOpenDisplay(sys.argv[1].encode())
window = int(sys.argv[2], 16)
event = Event()
event.xclient.type = 33
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b'WM_PROTOCOLS', 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
`;


export function closeWindow(display, id) {
  execFileSync('python3', ['-c', CLOSE_WINDOW_PY, display, id]);
}

// The local model server's chat protocol on loopback: every message answered
// by `reply(lastUserMessage)` streamed as NDJSON, with the tags, embed and
// health calls the app makes around it. For tests that only need a chat.
export function startChatModelServer({ reply = (said) => `Noted: ${String(said).slice(0, 40)}.` } = {}) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      const send = (value) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
      if (req.method === 'GET' && req.url === '/') return res.writeHead(200).end('Ollama is running');
      if (req.url === '/api/tags') return send({ models: [{ name: 'llama3.2:latest' }] });
      if (req.url === '/api/embed') {
        const inputs = Array.isArray(json.input) ? json.input : [json.input ?? ''];
        return send({ embeddings: inputs.map(() => [1, 0, 0, 0]) });
      }
      if (req.url === '/api/chat') {
        const said = [...(json.messages ?? [])].reverse().find((m) => m.role === 'user')?.content ?? '';
        const line = (content, done) => JSON.stringify({ model: json.model, message: { role: 'assistant', content }, done,
          ...(done ? { done_reason: 'stop', prompt_eval_count: 30, eval_count: 6 } : {}) }) + '\n';
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        return res.end(line(reply(said), false) + line('', true));
      }
      res.writeHead(404).end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

// Sends one chat message to the open Zorv `name` and waits for its reply.
export async function sayInChat(driver, name, message) {
  const input = `//input[@placeholder=${text(`Message ${name}...`)}]`;
  const replies = `document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]').length`;
  const before = await driver.execute(`return ${replies}`);
  await driver.waitFor(`!document.evaluate(${text(input)}, document, null, 9, null).singleNodeValue.disabled`, { what: 'input enabled' });
  await type(driver, input, message);
  await driver.request('POST', driver.s(`/element/${await element(driver, input)}/value`), { text: '\uE007' });
  await driver.waitFor(`${replies} > ${before}`, { timeout: 60000, what: `reply to "${message}"` });
}

// Several application windows on one display: without a window manager each
// opens at the top left corner, so a test moves them apart to see them all.
export async function placeWindow(driver, x, y = 0) {
  await driver.request('POST', driver.s('/window/rect'), { x, y });
  const rect = await driver.request('GET', driver.s('/window/rect'));
  if (rect.x !== x || rect.y !== y) throw new Error(`the window stayed at ${rect.x},${rect.y}`);
  return rect;
}

// A picture of one application window where it stands on the display.
export async function windowShotAt(driver, display, name) {
  const { x, y, width, height } = await driver.request('GET', driver.s('/window/rect'));
  const path = join(ARTIFACTS, `${name}.png`);
  execFileSync('import', ['-display', display, '-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', path]);
  return path;
}

// A rate-limited command (account or Zorv creation) invoked again once the
// refusal's "Please wait N ms" has passed.
export async function invokePaced(driver, command, args, { attempts = 10 } = {}) {
  for (let attempt = 0; attempt < attempts; attempt++) {
    try {
      return await invokeIn(driver, command, args);
    } catch (error) {
      const wait = /Please wait (\d+) ms/.exec(String(error.message));
      if (!wait) throw error;
      await sleep(Number(wait[1]) + 100);
    }
  }
  throw new Error(`${command} kept being refused`);
}
