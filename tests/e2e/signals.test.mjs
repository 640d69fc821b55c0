import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { Driver, startDisplay, freshHome, pageHas, click, button, sleep } from './harness.mjs';

// Nobody is signed in on these screens, so no exit flow takes the request up:
// a system shutdown (SIGTERM) or Ctrl+C (SIGINT) must still end the process,
// and its backend with it.

function parentOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return 0; }
}
function comm(pid) { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } }
// Gone, or a zombie its parent has not reaped yet.
function alive(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
}
function descendant(root, name) {
  const pids = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  return pids.find((pid) => {
    if (comm(pid) !== name) return false;
    for (let p = parentOf(pid); p > 1; p = parentOf(p)) if (p === root) return true;
    return false;
  });
}

async function signalled(signal, reachScreen, artifact) {
  const x = await startDisplay();
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: `signals-${signal}` });
  try {
    await driver.newSession();
    await reachScreen(driver);
    const zorvs = descendant(driver.proc.pid, 'zorvs');
    assert.ok(zorvs, 'the zorvs process is found');
    let backend;
    for (let i = 0; i < 100 && !backend; i++) {
      backend = descendant(zorvs, 'zorvs-backend');
      if (!backend) await sleep(100);
    }
    assert.ok(backend, 'the backend runs as a child of zorvs');
    await driver.screenshot(artifact);

    process.kill(zorvs, signal);
    const sent = Date.now();
    while ((alive(zorvs) || alive(backend)) && Date.now() - sent < 10000) await sleep(50);
    assert.ok(!alive(zorvs), `zorvs still runs ${Date.now() - sent} ms after ${signal}`);
    assert.ok(!alive(backend), `the backend still runs ${Date.now() - sent} ms after ${signal}`);
  } finally {
    driver.session = null;  // its browser is gone; nothing to delete
    await driver.close();
    x.stop();
  }
}

test('SIGTERM on the sign-in screen ends zorvs and its backend', async () => {
  await signalled('SIGTERM', async (driver) => {
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  }, 'signals-sigterm-login');
});

test('SIGINT in the onboarding wizard ends zorvs and its backend', async () => {
  await signalled('SIGINT', async (driver) => {
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    await click(driver, button('Create New Account'));
    await driver.waitFor(pageHas('Welcome to Zorvs AI'), { what: 'wizard' });
  }, 'signals-sigint-wizard');
});
