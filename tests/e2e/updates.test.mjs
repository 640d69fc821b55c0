import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Driver, startDisplay, freshHome, sleep, zorvsBinary, text, pageHas, button, byPlaceholder, element, click, type, invokeIn } from './harness.mjs';

// The test build reads its release manifest from this address.
const RELEASE_PORT = 47631;
const USER = 'update_user';
const PASSWORD = 'update pass 31';


// A packaged layout of our own, so the install replaces nothing in the build tree.
const cleanups = [];
function packagedCopy() {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-install-'));
  cleanups.push(dir);
  cpSync(zorvsBinary(), join(dir, 'zorvs'));
  chmodSync(join(dir, 'zorvs'), 0o755);
  cpSync(join(dirname(zorvsBinary()), 'zorvs-backend'), join(dir, 'zorvs-backend'), { recursive: true });
  return dir;
}

// The same backend program under a later version, packed as a release archive.
function releaseArchive(installDir, version) {
  const root = mkdtempSync(join(tmpdir(), 'zorvs-release-'));
  cleanups.push(root);
  cpSync(join(installDir, 'zorvs-backend'), join(root, 'zorvs-backend'), { recursive: true });
  writeFileSync(join(root, 'zorvs-backend', 'VERSION'), `${version}\n`);
  writeFileSync(join(root, 'zorvs-backend', 'RELEASE-MARK'), version);
  const archive = join(root, 'backend.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', root, 'zorvs-backend']);
  return readFileSync(archive);
}

// The release server: the manifest at the first endpoint, the archive in
// small paced pieces so the download reports progress along the way.
function startReleaseServer(manifest, archive) {
  const state = { body: archive, requests: [] };
  const server = http.createServer(async (req, res) => {
    state.requests.push(req.url);
    if (req.url === '/releases/latest/download/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
      return;
    }
    if (req.url === '/downloads/backend.tar.gz') {
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': state.body.length });
      const piece = Math.ceil(state.body.length / 40);
      for (let at = 0; at < state.body.length; at += piece) {
        res.write(state.body.subarray(at, at + piece));
        await sleep(25);
      }
      res.end();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(RELEASE_PORT, '127.0.0.1', () => resolve({ state, close: () => new Promise((r) => server.close(r)) }));
  });
}

// Processes running the program at `path`.
function processesOf(path) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try { if (readlinkSync(`/proc/${entry}/exe`) === path) found.push(Number(entry)); } catch {}
  }
  return found;
}

async function stopProcesses(path) {
  for (const pid of processesOf(path)) { try { process.kill(pid, 'SIGTERM'); } catch {} }
  for (let i = 0; i < 100 && processesOf(path).length; i++) await sleep(100);
  for (const pid of processesOf(path)) { try { process.kill(pid, 'SIGKILL'); } catch {} }
}

async function signInToSettings(driver) {
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  const account = await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
  assert.equal(account.success, true, JSON.stringify(account));
  await type(driver, byPlaceholder('Enter your username'), USER);
  await type(driver, byPlaceholder('Enter your master password'), PASSWORD);
  await click(driver, button('Sign In'));
  await driver.waitFor("!!document.querySelector('[data-testid=main-layout]:not(.hidden)')", { timeout: 60000, what: 'main layout' });
  await click(driver, `//nav[@aria-label="Tabs"]//button[normalize-space()="Settings"]`);
  await driver.waitFor(pageHas('🔄 Software Updates'), { what: 'updates card' });
  const toggle = `//button[@aria-expanded][.//h3[normalize-space()="🔄 Software Updates"]]`;
  if ((await driver.request('GET', driver.s(`/element/${await element(driver, toggle)}/attribute/aria-expanded`))) !== 'true') {
    await click(driver, toggle);
  }
}

// Records every label the install button shows and every progress figure, in
// the shell's console output, and holds the restart until the page has drawn
// its "Restarting..." label (the real restart then ends the page at once).
const RECORD_LABELS = `
  const seen = [];
  const note = (what) => { if (seen[seen.length - 1] !== what) { seen.push(what); console.log('[update-e2e] ' + what); } };
  const look = () => {
    const region = document.querySelector('[role=region][aria-label="Update Available!"]');
    if (!region) return;
    const install = [...region.querySelectorAll('button')].pop();
    if (install) note('label ' + install.textContent);
    const bar = region.querySelector('[role=progressbar]');
    if (bar) note('progress ' + bar.getAttribute('aria-valuenow'));
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  const handler = window.webkit.messageHandlers.zorvs;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = async (message) => {
    if (JSON.parse(message).cmd === 'plugin:process|restart') {
      for (let i = 0; i < 100 && !seen.includes('label Restarting...'); i++) await new Promise((r) => setTimeout(r, 20));
      console.log('[update-e2e] restart');
    }
    return post(message);
  };
  return handler.postMessage !== post;`;

test('a newer backend on the release server is offered, installed and answering after the restart; a tampered archive is refused', async () => {
  const installDir = packagedCopy();
  const binary = join(installDir, 'zorvs');
  const oldVersion = readFileSync(join(installDir, 'zorvs-backend', 'VERSION'), 'utf8').trim();
  const newVersion = `${Number(oldVersion.split('.')[0]) + 1}.0.0`;
  const archive = releaseArchive(installDir, newVersion);
  const sha256 = createHash('sha256').update(archive).digest('hex');
  const manifest = {
    version: '0.0.1', notes: 'Backend release', platforms: {},
    heavy_update: { version: newVersion, 'linux-x86_64': { url: `http://127.0.0.1:${RELEASE_PORT}/downloads/backend.tar.gz`, sha256, size: archive.length } },
  };
  // Same length, other bytes: what a corrupted or substituted download looks like.
  const tampered = Buffer.from(archive);
  tampered[Math.floor(tampered.length / 2)] ^= 0xff;
  const releases = await startReleaseServer(manifest, tampered);

  const x = await startDisplay({ monitors: [[1400, 900]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'updates' });
  try {
    await driver.newSession({ binary });
    await signInToSettings(driver);
    await driver.waitFor(pageHas(`Version ${newVersion} is ready to install`), { timeout: 30000, what: 'offered update' });
    assert.equal(await driver.execute(`return ${pageHas(oldVersion)}`), true, 'current version shown');

    // The tampered download is refused; nothing is replaced and the old backend keeps answering.
    await click(driver, button('Install Now'));
    await driver.waitFor(pageHas('Error: Update verification failed: SHA-256 mismatch. The download may be corrupted.'),
      { timeout: 60000, what: 'verification failure' });
    await driver.waitFor(`[...document.querySelectorAll('button')].some((b) => b.textContent === 'Install Now' && !b.disabled)`,
      { what: 'install offered again' });
    assert.equal(readFileSync(join(installDir, 'zorvs-backend', 'VERSION'), 'utf8').trim(), oldVersion);
    assert.equal(existsSync(join(installDir, 'zorvs-backend.old')), false);
    assert.equal(await invokeIn(driver, 'get_backend_version'), oldVersion);
    assert.deepEqual(await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD }), []);
    // A direct install of the refused archive is refused too.
    const refused = await driver.run(`try { await window.__ZORVS_IPC__.invoke('install_heavy_update', { archivePath: args[0] }); return 'installed'; }
      catch (e) { return String(e); }`, join(home.env.XDG_DATA_HOME, 'Zorvs', 'updates', 'backend.tar.gz'));
    assert.notEqual(refused, 'installed');

    // The good archive: Downloading with progress, Verifying, Installing, Restarting.
    releases.state.body = archive;
    const [firstPid] = processesOf(binary);
    assert.ok(firstPid, 'the driven instance runs from the packaged copy');
    assert.equal(await driver.execute(RECORD_LABELS), true, 'restart held for the label');
    await click(driver, button('Install Now'));
    for (let i = 0; i < 600 && processesOf(binary).includes(firstPid); i++) await sleep(100);
    assert.equal(processesOf(binary).includes(firstPid), false, 'the old instance ended');
    let relaunched = [];
    for (let i = 0; i < 100 && !relaunched.length; i++) { relaunched = processesOf(binary); await sleep(100); }
    assert.equal(relaunched.length, 1, 'one new instance started');

    const log = driver.output().split('\n').filter((l) => l.includes('[update-e2e]')).map((l) => l.replace(/^.*\[update-e2e\] /, ''));
    const labels = log.filter((l) => l.startsWith('label ')).map((l) => l.slice(6));
    assert.deepEqual(labels.filter((l, i) => l !== labels[i - 1]),
      ['Downloading...', 'Verifying...', 'Installing...', 'Restarting...'], log.join(' | '));
    const progress = log.filter((l) => l.startsWith('progress ')).map((l) => Number(l.slice(9)));
    assert.ok(progress.length >= 3, `progress shown: ${progress}`);
    assert.deepEqual([...progress].sort((a, b) => a - b), progress, 'progress only grows');
    assert.equal(progress[progress.length - 1], 100);
    assert.ok(log.includes('restart'));

    // The relaunched instance removes the backup at start; a new session asks for the version.
    for (let i = 0; i < 300 && existsSync(join(installDir, 'zorvs-backend.old')); i++) await sleep(100);
    await stopProcesses(binary);
    await stopProcesses(join(installDir, 'zorvs-backend', 'zorvs-backend'));
    assert.equal(readFileSync(join(installDir, 'zorvs-backend', 'RELEASE-MARK'), 'utf8'), newVersion);
    assert.equal(existsSync(join(installDir, 'zorvs-backend.old')), false, 'backup removed at the next start');
    try { await driver.request('DELETE', driver.s('')); } catch {}
    await driver.newSession({ binary });
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen after the update' });
    assert.equal(await invokeIn(driver, 'get_backend_version'), newVersion);
    assert.deepEqual(await invokeIn(driver, 'list_zorvs', { userId: USER, password: PASSWORD }), [], 'the new backend answers');
  } catch (error) {
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    console.log(releases.state.requests);
    throw error;
  } finally {
    await driver.close();
    await stopProcesses(binary);
    await stopProcesses(join(installDir, 'zorvs-backend', 'zorvs-backend'));
    await releases.close();
    x.stop();
    for (const dir of cleanups) rmSync(dir, { recursive: true, force: true });
  }
});
