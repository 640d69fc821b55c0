import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, startDisplay, freshHome, displayMonitors } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// The names straight from the native table, so the page is asked for exactly those.
const names = [...readFileSync(join(here, '../../src/lib/command_table.cpp'), 'utf8').matchAll(/"([a-z0-9_]+)"/g)].map((m) => m[1]);

// force_exit would end the run; check_heavy_update and download_heavy_update
// would reach the release server.
const skipped = new Set(['force_exit', 'check_heavy_update', 'download_heavy_update']);

test('every table name reaches a handler; other names are not found', async () => {
  assert.equal(names.length, 211);
  assert.equal(new Set(names).size, 211);
  const x = await startDisplay();
  const driver = await Driver.start({ display: x.display, env: freshHome().env, logName: 'commands' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
    const answers = await driver.run(`
      const out = {};
      await Promise.all(args[0].map(async (name) => {
        try { await window.__ZORVS_IPC__.invoke(name, {}); out[name] = 'ok'; }
        catch (e) { out[name] = String(e); }
      }));
      return out;`, names.filter((n) => !skipped.has(n)));
    for (const [name, answer] of Object.entries(answers)) {
      assert.doesNotMatch(answer, /not found/, `${name}: ${answer}`);
    }
    for (const name of ['Greet', 'greet ', ' greet', 'select_file', 'read_file_content', 'set_trait_override', '']) {
      const answer = await driver.run(`try { await window.__ZORVS_IPC__.invoke(args[0], {}); return 'ok'; } catch (e) { return String(e); }`, name);
      assert.equal(answer, `Command ${name} not found`);
    }
    // The shell's argument reader refuses before the handler runs.
    const missing = await driver.run(`try { await window.__ZORVS_IPC__.invoke('greet', {}); } catch (e) { return String(e); }`);
    assert.equal(missing, 'invalid args `name` for command `greet`: command greet missing required key name');
    // A null is a value of the wrong type, not a missing key.
    const nullName = await driver.run(`try { await window.__ZORVS_IPC__.invoke('greet', { name: null }); } catch (e) { return String(e); }`);
    assert.equal(nullName, 'invalid args `name` for command `greet`: invalid type: null, expected a string');
  } finally {
    await driver.close();
    x.stop();
  }
});

test('get_available_monitors lists both monitors, the first as primary', async () => {
  const x = await startDisplay({ monitors: [[1280, 1024], [1024, 768]] });
  const driver = await Driver.start({ display: x.display, env: freshHome().env, logName: 'monitors' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
    const reply = await driver.run("return await window.__ZORVS_IPC__.invoke('get_available_monitors', {})");
    assert.equal(displayMonitors(x.display).length, 2);
    assert.deepEqual(reply, {
      monitors: [
        { id: 1, name: 'Monitor 1 (Primary)', width: 1280, height: 1024, x: 0, y: 0, is_primary: true },
        { id: 2, name: 'Monitor 2', width: 1024, height: 768, x: 1280, y: 0, is_primary: false },
      ],
    });
    // Key order is the record's.
    const text = await driver.run("return JSON.stringify(await window.__ZORVS_IPC__.invoke('get_available_monitors', {}))");
    assert.match(text, /^\{"monitors":\[\{"id":1,"name":"Monitor 1 \(Primary\)","width":1280,"height":1024,"x":-?\d+,"y":-?\d+,"is_primary":true\}/);
  } finally {
    await driver.close();
    x.stop();
  }
});

test('force_exit ends the process at once', async () => {
  const x = await startDisplay();
  const driver = await Driver.start({ display: x.display, env: freshHome().env, logName: 'force-exit' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
    // The process may end before this call is answered.
    await driver.execute("window.__ZORVS_IPC__.invoke('force_exit', {}); return true;").catch(() => {});
    // The browser is gone: the next command fails instead of answering.
    let gone = false;
    for (let i = 0; i < 50 && !gone; i++) {
      try { await driver.execute('return 1'); await new Promise((r) => setTimeout(r, 100)); } catch { gone = true; }
    }
    assert.ok(gone, 'the page no longer answers');
  } finally {
    await driver.close();
    x.stop();
  }
});
