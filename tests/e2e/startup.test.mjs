import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Driver, startDisplay, freshHome, listWindows, screenshotDisplay, sleep } from './harness.mjs';

const xprop = (display, id) => execFileSync('xprop', ['-display', display, '-id', id], { encoding: 'utf8' });
const mapped = (display, id) =>
  /Map State: IsViewable/.test(execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8' }));

// GTK names its toplevels by title; both windows are titled "Zorvs".
function zorvsWindows(display) {
  return listWindows(display).filter((w) => w.name === 'Zorvs');
}

test('splash first, then the main window; invoke round trip', async () => {
  const x = await startDisplay();
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'startup' });
  try {
    const started = Date.now();
    const sessionPromise = driver.newSession();

    // The splash: undecorated, 700x520, above the others, out of the task bar.
    let splash;
    while (!splash && Date.now() - started < 20000) {
      splash = zorvsWindows(x.display).find((w) => w.width === 700 && w.height === 520 && mapped(x.display, w.id));
      if (!splash) await sleep(20);
    }
    assert.ok(splash, 'splash window appears');
    const splashSeen = Date.now();
    const splashProps = xprop(x.display, splash.id);
    assert.match(splashProps, /_NET_WM_STATE_ABOVE/);
    assert.match(splashProps, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(splashProps, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);  // no decorations
    const mainHidden = zorvsWindows(x.display).find((w) => w.id !== splash.id && mapped(x.display, w.id));
    assert.equal(mainHidden, undefined, 'main is hidden while the splash shows');
    // The first paint under software rendering takes a moment; the splash stays 1.5 s.
    await sleep(900);
    screenshotDisplay(x.display, 'startup-splash');

    await sessionPromise;
    let main;
    while (!main && Date.now() - splashSeen < 15000) {
      main = zorvsWindows(x.display).find((w) => w.id !== splash.id && mapped(x.display, w.id));
      if (!main) await sleep(20);
    }
    assert.ok(main, 'main window is shown');
    const handover = Date.now() - splashSeen;
    assert.ok(handover > 800 && handover < 10000, `hand-over after ${handover} ms`);
    assert.match(xprop(x.display, main.id), /_NET_WM_STATE_MAXIMIZED_VERT/);
    for (let i = 0; i < 100 && zorvsWindows(x.display).some((w) => w.id === splash.id); i++) await sleep(50);
    assert.ok(!zorvsWindows(x.display).some((w) => w.id === splash.id), 'splash is gone');

    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
    assert.equal(await driver.execute('return document.title'), 'Zorvs - AI Identity & Memory System');
    assert.equal(await driver.execute('return window.__ZORVS_IPC__.windowLabel'), 'main');
    const greeting = await driver.run("return await window.__ZORVS_IPC__.invoke('greet', { name: 'e2e' })");
    assert.match(greeting, /^Hello, e2e! /);
    await assert.rejects(driver.run("return await window.__ZORVS_IPC__.invoke('no_such_command', {})"),
      /Command no_such_command not found/);
    await driver.screenshot('startup-main');
  } finally {
    await driver.close();
    x.stop();
  }
});

function zorvsPid(driverPid) {
  const out = execFileSync('ps', ['-eo', 'pid,ppid,comm'], { encoding: 'utf8' });
  const rows = out.trim().split('\n').slice(1).map((l) => l.trim().split(/\s+/));
  return Number(rows.find(([, ppid, comm]) => Number(ppid) === driverPid && comm === 'zorvs')?.[0]);
}

test('SIGTERM raises the exit request; local storage survives a restart', async () => {
  const x = await startDisplay();
  const home = freshHome();
  let driver = await Driver.start({ display: x.display, env: home.env, logName: 'signals' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
    await driver.run(`
      window.__exitRequests = 0;
      await window.__ZORVS_IPC__.listen('app-exit-requested', (e) => { window.__exitRequests += 1; window.__exitPayload = e.payload; });
      localStorage.setItem('zorvs-e2e', 'kept');
      sessionStorage.setItem('zorvs-e2e', 'gone');`);
    const pid = zorvsPid(driver.proc.pid);
    assert.ok(pid > 0);
    process.kill(pid, 'SIGTERM');
    await driver.waitFor('window.__exitRequests === 1', { what: 'first exit request' });
    process.kill(pid, 'SIGINT');
    await driver.waitFor('window.__exitRequests === 2', { what: 'second exit request' });
    assert.equal(await driver.execute('return window.__exitPayload'), null);
    process.kill(pid, 0);  // still running: the request was prevented while "main" exists
  } finally {
    await driver.close();
  }
  driver = await Driver.start({ display: x.display, env: home.env, logName: 'signals-again' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page again' });
    assert.equal(await driver.execute("return localStorage.getItem('zorvs-e2e')"), 'kept');
    assert.equal(await driver.execute("return sessionStorage.getItem('zorvs-e2e')"), null);
  } finally {
    await driver.close();
    x.stop();
  }
});
