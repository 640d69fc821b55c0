// Signed out means gone: after a sign-in and a chat typed with real key
// events (the provider key stored by an earlier run), then Logout, and again
// after an idle lock, the signed-in page's process has ended and no process of
// the app (the web engine's included) holds the master password, the provider
// key, the chat's text or the derived keys; none of them is dumpable, and no
// process of it leaves a core file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  ARTIFACTS, Driver, startDisplay, freshHome, text, pageHas, byPlaceholder, button, click, type, invokePaced,
  mainLayoutShown, startChatModelServer, zorvsBinary, sleep,
} from './harness.mjs';

// Each marker is a string nothing else in the app or its libraries holds.
const USER = 'memory_user';
const PASSWORD = 'mpw-Qz7vK2xR9tLp';
const PROVIDER_KEY = 'sk-prov-Wm4Hc8Jd3Ny6Fa';
const CHAT = 'chat-Xb5Rf1Gs8Tq2 about the tide';
const REPLY = 'reply-Lk3Vd9Pw6Zc4 the tide turns at noon';

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;

// ---- processes and their memory ------------------------------------------------

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return -1; }
}
// Ended, or a zombie: a core, if any, is written before a process becomes one.
const ended = (pid) => { try { return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z'); } catch { return true; } };
const commandOf = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

// `root` and every process below it, by name.
function processTree(root) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const tree = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const pid of all) {
      if (!tree.includes(pid) && tree.includes(parentOf(pid))) { tree.push(pid); grew = true; }
    }
  }
  return tree.map((pid) => ({ pid, name: commandOf(pid) }));
}

function zorvsUnder(driverPid) {
  for (const { pid, name } of processTree(driverPid)) if (name === 'zorvs') return pid;
  throw new Error('no zorvs process under the driver');
}

// How often each needle occurs in the process's writable memory (what its
// heaps, stacks and data hold; read as root through /proc/<pid>/mem). The web
// engine reserves tens of gigabytes it never touches, so only resident pages
// are read: /proc/<pid>/pagemap tells which.
const PAGE = 4096;
const CHUNK_PAGES = 1024;
function countInMemory(pid, needles, places = []) {
  const counts = new Map(needles.map(({ name }) => [name, 0]));
  let maps, fd, pagemap;
  // A short-lived helper may end between the listing and the read: it holds nothing then.
  try {
    maps = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').filter(Boolean);
    fd = openSync(`/proc/${pid}/mem`, 'r');
    pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  } catch { if (fd !== undefined) closeSync(fd); return counts; }
  const longest = Math.max(...needles.map(({ bytes }) => bytes.length));
  const chunk = Buffer.alloc(CHUNK_PAGES * PAGE);
  const entries = Buffer.alloc(CHUNK_PAGES * 8);
  // Bit 63 of an entry: the page is in memory (bit 62: swapped, which holds its bytes too).
  const held = (i) => (entries.readUInt32LE(i * 8 + 4) & 0xc0000000) !== 0;
  const search = (window, carryLength, from, line) => {
    for (const { name, bytes } of needles) {
      for (let i = window.indexOf(bytes); i >= 0; i = window.indexOf(bytes, i + 1)) {
        if (i + bytes.length <= carryLength) continue;
        counts.set(name, counts.get(name) + 1);
        places.push(`${name} at 0x${(from - carryLength + i).toString(16)} in ${line}`);
      }
    }
  };
  try {
    for (const line of maps) {
      const [range, perms] = line.split(' ');
      if (perms[1] !== 'w') continue;
      const [start, end] = range.split('-').map((h) => parseInt(h, 16));
      // A match across two reads is seen once: the tail of one read is searched with the next.
      let carry = Buffer.alloc(0);
      for (let at = start; at < end; at += chunk.length) {
        const pages = Math.min(CHUNK_PAGES, (end - at) / PAGE);
        let got = 0;
        try { got = readSync(pagemap, entries, 0, pages * 8, (at / PAGE) * 8); } catch { break; }
        let first = 0;
        while (first < got / 8 && !held(first)) first++;
        if (first === got / 8) { carry = Buffer.alloc(0); continue; }
        let last = got / 8 - 1;
        while (!held(last)) last--;
        if (first > 0) carry = Buffer.alloc(0);
        const from = at + first * PAGE;
        const length = (last - first + 1) * PAGE;
        let read = 0;
        try { read = readSync(fd, chunk, 0, length, from); } catch { carry = Buffer.alloc(0); continue; }
        const window = Buffer.concat([carry, chunk.subarray(0, read)]);
        search(window, carry.length, from, line);
        carry = last === pages - 1 ? Buffer.from(window.subarray(Math.max(0, window.length - longest + 1))) : Buffer.alloc(0);
      }
    }
  } finally { closeSync(fd); closeSync(pagemap); }
  return counts;
}

// The text markers as UTF-8 (C++ and Latin-1 JS strings) and UTF-16 (JS strings
// of the page), and the derived keys as their bytes.
function needlesFor(keys) {
  const out = [];
  for (const [name, value] of [['master password', PASSWORD], ['provider key', PROVIDER_KEY], ['chat text', CHAT], ['model reply', REPLY]]) {
    out.push({ name: `${name} (UTF-8)`, bytes: Buffer.from(value, 'utf8') });
    out.push({ name: `${name} (UTF-16)`, bytes: Buffer.from(value, 'utf16le') });
  }
  for (const [name, hex] of Object.entries(keys)) out.push({ name, bytes: Buffer.from(hex, 'hex') });
  return out;
}

// The account's master key (Argon2id over the password with the account's
// salt and costs) and the encryption key derived from it, computed here with
// libsodium itself from what the account's database stores in the clear.
function derivedKeys(dataHome) {
  const users = join(dataHome, 'zorvs', 'users');
  const [folder] = readdirSync(users).filter((d) => existsSync(join(users, d, 'zorvs.db')));
  // The app may be writing the database meanwhile: wait for its lock, do not fail on it.
  const row = execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 10000', join(users, folder, 'zorvs.db'),
    'SELECT hex(salt), opslimit, memlimit FROM account'], { encoding: 'utf8' }).trim().split('|');
  const script = `
import ctypes, sys
s = ctypes.CDLL('libsodium.so.23')
assert s.sodium_init() >= 0
salt = bytes.fromhex(sys.argv[2]); password = sys.argv[1].encode()
master = ctypes.create_string_buffer(32); encryption = ctypes.create_string_buffer(32)
assert s.crypto_pwhash(master, ctypes.c_ulonglong(32), password, ctypes.c_ulonglong(len(password)), salt,
                       ctypes.c_ulonglong(int(sys.argv[3])), ctypes.c_size_t(int(sys.argv[4])), 2) == 0
assert s.crypto_kdf_derive_from_key(encryption, ctypes.c_size_t(32), ctypes.c_uint64(2), b'zorvsacc', master) == 0
print(master.raw.hex(), encryption.raw.hex())`;
  const [master, encryption] = execFileSync('python3', ['-c', script, PASSWORD, ...row], { encoding: 'utf8' }).trim().split(' ');
  return { 'master key': master, 'encryption key': encryption };
}

// ---- real key events --------------------------------------------------------

// Types into the element WebDriver focused, through the X server as a keyboard
// would: the text never passes through the automation session.
function typeKeys(display, pid, keys) {
  const env = { ...process.env, DISPLAY: display };
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env }).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', id], { env });
  execFileSync('xdotool', ['type', '--window', id, '--delay', '20', keys], { env });
}
const pressReturn = (display) => execFileSync('xdotool', ['key', 'Return'], { env: { ...process.env, DISPLAY: display } });

// Every process of the tree, scanned until none holds a marker (sign-out
// reaches the backend as a task of its own) or the time is up; the last scan
// is written down and judged.
const ours = (name) => name === 'zorvs' || name === 'zorvs-backend';
const engines = (name) => name.startsWith('WebKit');

// Whether a process is dumpable, met the way another program of the same user
// meets it: opening its memory without CAP_SYS_PTRACE works only on a dumpable
// process. Root holds that capability, so the app is started without it too
// (the kernel also refuses a reader that lacks a capability its target has),
// and only the dumpable flag decides.
const ptraceCapable = (BigInt(`0x${/CapEff:\s*([0-9a-f]+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]}`) >> 19n) & 1n;
const WITHOUT_PTRACE = ptraceCapable ? ['setpriv', '--bounding-set=-sys_ptrace', '--inh-caps=-sys_ptrace'] : [];
function withoutPtrace(program, args) {
  const [first, ...rest] = [...WITHOUT_PTRACE, program, ...args];
  return { first, rest };
}
function dumpableOf(pid) {
  const { first, rest } = withoutPtrace('dd', [`if=/proc/${pid}/mem`, 'of=/dev/null', 'count=0', 'status=none']);
  const run = spawnSync(first, rest, { encoding: 'utf8' });
  if (run.status === 0) return 'dumpable';
  if (run.stderr.includes('Permission denied')) return 'not dumpable';
  if (run.stderr.includes('No such file')) return 'ended';
  return `unknown (${run.stderr.trim() || run.error})`;
}
// The judge itself: a plain program started the same way reads as dumpable.
async function checkDumpableJudge() {
  const { first, rest } = withoutPtrace('sleep', ['60']);
  const control = spawn(first, rest, { stdio: 'ignore' });
  try {
    for (const deadline = Date.now() + 10000; commandOf(control.pid) !== 'sleep' && Date.now() < deadline;) await sleep(50);
    assert.equal(dumpableOf(control.pid), 'dumpable', 'a plain program is read as dumpable');
  } finally { control.kill(); }
}
async function judgeAfter(phase, app, needles) {
  const scan = () => processTree(app).map(({ pid, name }) => {
    const places = [];
    return { pid, name, counts: countInMemory(pid, needles, places), places };
  });
  const clean = (found) => found.every((p) => [...p.counts.values()].every((n) => n === 0));
  let found = scan();
  for (const deadline = Date.now() + 20000; Date.now() < deadline && !clean(found);) {
    await sleep(500);
    found = scan();
  }
  const dumpable = new Map(found.map(({ pid }) => [pid, dumpableOf(pid)]));
  const table = found.map(({ pid, name, counts, places }) => [`${name} (${pid}, ${dumpable.get(pid)}): ${[...counts].map(([k, n]) => `${k} ${n}`).join(', ')}`,
    ...places.slice(0, 20).map((place) => `  ${place}`)].join('\n')).join('\n');
  writeFileSync(join(ARTIFACTS, `memory-after-${phase}.txt`), table + '\n');
  assert.ok(found.some((p) => p.name === 'zorvs-backend'), `the backend runs beside the app:\n${table}`);
  assert.ok(found.some((p) => p.name.startsWith('WebKitWebProces')), `the page's process is read too:\n${table}`);
  assert.ok(found.some((p) => p.name.startsWith('WebKitNetworkPr')), `the engine's network process is read too:\n${table}`);
  // Ours and the engine's; a program the app starts that is not its own keeps the user's settings.
  for (const { pid, name } of found.filter((p) => ours(p.name) || engines(p.name)))
    assert.ok(['not dumpable', 'ended'].includes(dumpable.get(pid)), `${name} (${pid}) is not dumpable:\n${table}`);
  for (const { name, counts } of found) {
    for (const [marker, n] of counts) assert.equal(n, 0, `${name} still holds the ${marker} ${n} times after ${phase}:\n${table}`);
  }
}

const pageProcesses = (app) => processTree(app).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
// The page that ends its session goes with its process; the window loads the
// sign-in page in a fresh one. WebKit ends the automation session with a
// driven page's process, so from here the app is judged from outside only.
async function signedInPageEnded(pages, what) {
  for (const deadline = Date.now() + 60000; !pages.every(ended);) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${pages.filter((pid) => !ended(pid)).join(', ')} still run`);
    await sleep(100);
  }
}
async function endApp(app) {
  if (ended(app) || commandOf(app) !== 'zorvs') return;
  try { process.kill(app, 'SIGTERM'); } catch { return; }
  for (const deadline = Date.now() + 30000; !ended(app) && Date.now() < deadline;) await sleep(100);
}

test('after Logout and after a lock no process of the app holds the password, the provider key, the chat or the derived keys', { timeout: 400000 }, async () => {
  const model = await startChatModelServer({ reply: () => REPLY });
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  // The driven window ends a signed-out page's process as the shipped program does.
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: model.url, ZORVS_TEST_END_DRIVEN_PAGE: '1' });
  await checkDumpableJudge();
  const startDriver = () => Driver.start({ display: x.display, env: home.env, logName: 'memory', prefix: WITHOUT_PTRACE });
  let driver = await startDriver();
  let app = null;
  try {
    // The account and its Zorv come from an earlier run, whose processes are gone.
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokePaced(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
    const saved = await invokePaced(driver, 'save_api_key', { userId: USER, provider: 'openai', apiKey: PROVIDER_KEY, password: PASSWORD });
    assert.notEqual(saved?.success, false, JSON.stringify(saved));
    await invokePaced(driver, 'create_zorv', {
      userId: USER, name: 'Tidal', genesisPrompt: 'Answers about the sea.', aiProvider: 'ollama', aiModel: 'llama3.2',
      voiceModel: '', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#3388ff', generateAvatar: true,
    });
    await driver.request('DELETE', driver.s(''));
    driver.session = null;

    // A real sign-in and a chat, each key through the X server.
    const signInAndChat = async () => {
      await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
      await type(driver, byPlaceholder('Enter your username'), USER);
      await click(driver, byPlaceholder('Enter your master password'));
      typeKeys(x.display, app, PASSWORD);
      await driver.waitFor(`document.querySelector('input[placeholder="Enter your master password"]').value.length === ${PASSWORD.length}`,
        { what: 'the password typed' });
      await click(driver, button('Sign In'));
      await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });

      await click(driver, tab('Chat'));
      await click(driver, rosterCard('Tidal'));
      await driver.waitFor(`document.activeElement?.placeholder === 'Message Tidal...'`, { timeout: 20000, what: 'the input has focus' });
      typeKeys(x.display, app, CHAT);
      pressReturn(x.display);
      await driver.waitFor(`[...document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]')].some((m) => m.innerText.includes(${text(REPLY)}))`,
        { timeout: 60000, what: 'the reply' });
    };
    // Each phase in an app of its own: the session that drove it ends with the page.
    const endPhase = async () => {
      driver.session = null;
      await endApp(app);
      app = null;
      await driver.close();
    };

    await driver.newSession();
    app = zorvsUnder(driver.proc.pid);
    await signInAndChat();
    let pages = pageProcesses(app);
    // Clicked by the page itself once this call has returned: no command of the
    // driver is left waiting on the process the sign-out ends. On a loaded
    // machine the sign-out may still end the process before the call's answer
    // has been read out of it; the process's end is what is judged next.
    try {
      await driver.execute(`setTimeout(() => document.querySelector('button[title="Logout"]').click(), 0)`);
    } catch (error) {
      if (!/Could not parse script result/.test(error.message)) throw error;
    }
    await signedInPageEnded(pages, 'the signed-out page\'s process to end');
    const needles = needlesFor(derivedKeys(home.env.XDG_DATA_HOME));
    await judgeAfter('logout', app, needles);
    await endPhase();

    // An idle lock ends the page the same way. The lock waits 15 s without
    // input, long enough for the chat to be answered first; the window's session
    // record carries the settings too and would win over local storage.
    driver = await startDriver();
    await driver.newSession();
    app = zorvsUnder(driver.proc.pid);
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    await driver.execute(`localStorage.setItem('zorvs-autolock-settings', JSON.stringify({ autoLockEnabled: true, autoLockTimeout: 0.25 }));
      sessionStorage.removeItem('zorvs-auth-storage'); window.__pageBefore = true; location.reload()`);
    await driver.waitFor(`!window.__pageBefore && document.readyState === 'complete'`, { timeout: 60000, what: 'the page with the lock on' });
    await signInAndChat();
    pages = pageProcesses(app);
    await signedInPageEnded(pages, 'the locked page\'s process to end');
    await judgeAfter('lock', app, needles);
    await endPhase();
  } finally {
    if (app !== null) await endApp(app);
    await driver.close();
    model.server.close();
    await x.stop();
  }
});

// A process started with no limit on core files and killed by SIGABRT: a plain
// program beside it writes a core in the same folder, the app and the
// processes it started write none.
test('neither the app nor a process it started writes a core file', async (t) => {
  if (readFileSync('/proc/sys/kernel/core_pattern', 'utf8').startsWith('|')) {
    t.skip('core files go to a handler here, not to a folder');
    return;
  }
  const x = await startDisplay();
  const home = freshHome();
  const folder = mkdtempSync(join(tmpdir(), 'zorvs-cores-'));
  const cores = () => readdirSync(folder).filter((f) => /^core/.test(f));
  const start = (program, args = []) => spawn('prlimit', ['--core=unlimited', '--', program, ...args], {
    cwd: folder, env: { ...process.env, ...home.env, DISPLAY: x.display, NO_AT_BRIDGE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: 'ignore',
  });
  const abort = async (child, pid = child.pid) => {
    const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal)));
    process.kill(pid, 'SIGABRT');
    return ended;
  };
  const waitFor = async (condition, what) => {
    for (const deadline = Date.now() + 60000; Date.now() < deadline; await sleep(100)) if (condition()) return;
    throw new Error(`timed out waiting for ${what}`);
  };
  try {
    const control = start('sleep', ['60']);
    await waitFor(() => commandOf(control.pid) === 'sleep', 'the control program');
    assert.equal(await abort(control), 'SIGABRT');
    await waitFor(() => cores().length === 1, 'the control program\'s core');
    execFileSync('rm', ['-f', ...cores().map((f) => join(folder, f))]);

    const app = start(zorvsBinary());
    // Every process it starts at launch: the backend and WebKit's helpers.
    await waitFor(() => ['zorvs-backend', 'WebKitWebProces'].every((n) => processTree(app.pid).some((p) => p.name === n)), 'the app\'s processes');
    const helpers = processTree(app.pid).filter((p) => p.pid !== app.pid);
    for (const { pid } of helpers) { try { process.kill(pid, 'SIGABRT'); } catch { /* already gone */ } }
    // The engine may see its helpers end first and stop itself with a trap,
    // which dumps a core as readily as the abort.
    assert.ok(['SIGABRT', 'SIGTRAP'].includes(await abort(app)), 'the app ended by a signal that writes a core');
    await waitFor(() => helpers.every(({ pid }) => ended(pid)), 'the helpers ending');
    assert.deepEqual(cores(), [], `${helpers.map((p) => p.name).join(', ')} and zorvs left cores`);
  } finally {
    await x.stop();
  }
});
