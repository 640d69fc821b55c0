import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, lstatSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, Driver, startDisplay, freshHome, listWindows, sleep, text, pageHas, button, click, type, invokeIn } from './harness.mjs';

const USER = 'models_user';
const PASSWORD = 'models pass 31';
const OPENAI_KEY = 'sk-test-e2e-0123456789abcdef';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');
const INSTALLED = 'llama3.2:latest';
const PULLED = 'qwen2.5:0.5b';

const buttonStarting = (label) => `//button[starts-with(normalize-space(), ${text(label)})]`;
const cardHeader = (title) => `//section[@aria-label=${text(title)}]/button[@aria-expanded]`;
const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";

// A stand-in for the local model server speaking its HTTP protocol: the tags
// list, the liveness text, and a pull streamed as NDJSON in paced chunks.
function startModelServer() {
  const models = [INSTALLED];
  const pulls = [];
  const tag = (name) => ({ name, model: name, modified_at: '2026-01-01T00:00:00Z', size: 2019393189,
    digest: 'a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72', details: { format: 'gguf', family: 'llama' } });
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url === '/') {
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Ollama is running');
    } else if (req.method === 'GET' && req.url === '/api/tags') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: models.map(tag) }));
    } else if (req.method === 'POST' && req.url === '/api/pull') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', async () => {
        const { name } = JSON.parse(body || '{}');
        pulls.push(name);
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        const line = (o) => JSON.stringify(o) + '\n';
        const digest = 'sha256:74701a8c35f6c8d9a4b91f3f3497643001d63e0c7a84e085bed452548fa88d45';
        const total = 397807936;
        res.write(line({ status: 'pulling manifest' }));
        await sleep(400);
        const steps = 8;
        for (let k = 0; k <= steps; k++) {
          const chunk = line({ status: `downloading ${digest.slice(7, 19)}`, digest, total, completed: Math.round((total * k) / steps) });
          // Every other line arrives in two writes, as the server's chunks do not follow lines.
          if (k % 2) {
            res.write(chunk.slice(0, 25));
            await sleep(60);
            res.write(chunk.slice(25));
          } else {
            res.write(chunk);
          }
          await sleep(k === steps ? 1500 : 450);
        }
        res.write(line({ status: 'verifying sha256 digest' }) + line({ status: 'writing manifest' }));
        await sleep(300);
        if (!models.includes(name)) models.push(name);
        res.end(line({ status: 'success' }));
      });
    } else {
      res.writeHead(404).end('404 page not found');
    }
  });
  return new Promise((resolve) => {
    server.once('error', (error) => resolve({ error }));
    // Any port: both halves reach the server through the one setting that names it.
    server.listen(0, '127.0.0.1', () => resolve({ server, pulls, port: server.address().port }));
  });
}

// The process and its descendants, from /proc.
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const found = [];
  const walk = (pid) => { found.push(pid); for (const c of children.get(pid) ?? []) walk(c); };
  walk(root);
  return found.map((pid) => {
    const read = (name) => { try { return readFileSync(`/proc/${pid}/${name}`); } catch { return Buffer.alloc(0); } };
    return { pid, comm: read('comm').toString().trim(), cmdline: read('cmdline'), environ: read('environ') };
  });
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const stat = lstatSync(path);
    if (stat.isDirectory()) out.push(...filesUnder(path));
    else if (stat.isFile()) out.push(path);
  }
  return out;
}

// The key in its UTF-8 and UTF-16 forms (the web engine's own stores keep UTF-16).
const KEY_FORMS = [Buffer.from(OPENAI_KEY, 'utf8'), Buffer.from(OPENAI_KEY, 'utf16le')];
const holdsKey = (bytes) => KEY_FORMS.some((form) => bytes.includes(form));

function filesHoldingKey(dir) {
  return filesUnder(dir).filter((path) => { try { return holdsKey(readFileSync(path)); } catch { return false; } });
}

async function closeUp(driver, display, selector, name, margin = 16) {
  const whole = await driver.screenshot(name);
  const rect = await driver.execute(`const r = document.querySelector(${text(selector)}).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);
  const window = listWindows(display).find((w) => w.name === 'Zorvs' && w.width > 700) ?? { x: 0, y: 0 };
  const left = Math.max(0, Math.round(window.x + rect.x - margin));
  const top = Math.max(0, Math.round(window.y + rect.y - margin));
  const path = join(ARTIFACTS, `${name}-close.png`);
  execFileSync('convert', [whole, '-crop', `${Math.round(rect.width + 2 * margin)}x${Math.round(rect.height + 2 * margin)}+${left}+${top}`,
    '+repage', '-scale', '200%', path]);
  return path;
}

async function openCard(driver, title) {
  await driver.waitFor(`!!document.evaluate(${text(cardHeader(title))}, document, null, 9, null).singleNodeValue`, { what: `${title} card` });
  await driver.execute(`document.evaluate(${text(cardHeader(title))}, document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'start' })`);
  const expanded = await driver.execute(`return document.evaluate(${text(cardHeader(title))}, document, null, 9, null).singleNodeValue.getAttribute('aria-expanded')`);
  if (expanded !== 'true') await click(driver, cardHeader(title));
}

test('a provider key is stored sealed; the Local Models card pulls a model with a filling bar', async () => {
  const fake = await startModelServer();
  if (fake.error) throw fake.error;
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: `http://127.0.0.1:${fake.port}` });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'models' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });

    // A new account with no provider keys: the wizard's provider step is skipped.
    await click(driver, button('Create New Account'));
    await driver.waitFor(pageHas('Welcome to Zorvs AI'), { what: 'wizard' });
    await click(driver, buttonStarting('Get Started'));
    await type(driver, '//input[@id="wizard-username"]', USER);
    await type(driver, '//input[@id="wizard-password"]', PASSWORD);
    await type(driver, '//input[@id="wizard-confirm"]', PASSWORD);
    await click(driver, buttonStarting('Create Account'));
    await driver.waitFor(pageHas('AI Provider Setup'), { timeout: 60000, what: 'provider step' });
    // The wizard's box finds the stand-in server.
    await driver.waitFor(pageHas('Running') + ` && !${pageHas('Not Running')}`, { what: 'model server seen as running' });
    await driver.screenshot('models-wizard-provider-step');
    await click(driver, button('Skip for now'));
    await driver.waitFor(pageHas('Pinata IPFS Setup'), { what: 'pinning step' });
    await type(driver, '//input[@id="wizard-pinata"]', PINATA_JWT);
    await click(driver, button('Continue →'));
    await driver.waitFor(pageHas("You're All Set!"), { what: 'completion step' });
    await click(driver, buttonStarting('Get Started'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });

    // Settings → API Keys: the OpenAI key is saved and shown as stored, never echoed back.
    await click(driver, `//nav[@aria-label="Tabs"]//button[normalize-space()="Settings"]`);
    await openCard(driver, '🔑 API Keys');
    await driver.waitFor(`!!document.getElementById('settings-api-key-openai')`, { what: 'OpenAI key input' });
    await type(driver, '//input[@id="settings-api-key-openai"]', OPENAI_KEY);
    await click(driver, `//div[@data-testid="api-key-row-openai"]//button[normalize-space()="Save"]`);
    await driver.waitFor(pageHas('OpenAI API key saved successfully'), { what: 'saved toast' });
    await driver.waitFor(`(() => { const row = document.querySelector('[data-testid=api-key-row-openai]');
      return row.innerText.includes('✓') && row.innerText.includes('Delete'); })()`, { what: 'saved mark on the OpenAI row' });
    assert.equal(await driver.execute(`return document.getElementById('settings-api-key-openai').value`), '', 'the input is emptied');
    await driver.screenshot('models-api-key-saved');
    await closeUp(driver, x.display, '[data-testid=api-key-row-openai]', 'models-api-key-row');
    const configured = await invokeIn(driver, 'get_configured_api_keys', { userId: USER, password: PASSWORD });
    assert.deepEqual([...configured.providers].sort(), ['openai', 'pinata_jwt'], JSON.stringify(configured));

    // The key is in no process's arguments or environment.
    const processes = processTree(driver.proc.pid);
    const names = processes.map((p) => p.comm);
    assert.ok(names.includes('zorvs') && names.includes('zorvs-backend'), `application processes found: ${names.join(', ')}`);
    for (const p of processes) {
      assert.equal(holdsKey(p.cmdline), false, `key in the arguments of ${p.comm} (${p.pid})`);
      assert.equal(holdsKey(p.environ), false, `key in the environment of ${p.comm} (${p.pid})`);
    }
    // Nor in any file of the fresh home (databases, the web engine's stores) while running.
    assert.deepEqual(filesHoldingKey(home.root), [], 'files holding the key in plaintext while running');

    // Settings → Local Models: the stand-in's model is listed.
    await openCard(driver, '📦 Local Models');
    await driver.waitFor(`!!document.querySelector(${text(`[data-testid="ollama-model-${INSTALLED}"]`)})`, { what: 'installed model listed' });
    await driver.execute(`document.querySelector('[data-testid=local-models-card]').scrollIntoView({ block: 'start' })`);
    await closeUp(driver, x.display, '[data-testid=local-models-card]', 'models-local-before');

    // A new model downloads; the bar is sampled as it fills.
    await type(driver, '//input[@id="ollama-new-model"]', PULLED);
    await click(driver, `//div[@data-testid="local-models-card"]//button[normalize-space()="Download"]`);
    await driver.waitFor(`!!document.querySelector('[data-testid=pull-progress]')`, { what: 'progress panel' });
    const samples = [];
    const statuses = new Set();
    let midShot = false;
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      const s = await driver.execute(`const panel = document.querySelector('[data-testid=pull-progress]');
        if (!panel) return null;
        const bar = panel.querySelector('[role=progressbar]');
        const status = panel.querySelector('span').textContent;
        if (!bar) return { status };
        return { status, value: Number(bar.getAttribute('aria-valuenow')), width: parseFloat(bar.style.width) };`);
      if (s === null) break;
      statuses.add(s.status);
      if (s.value !== undefined) {
        samples.push(s);
        if (!midShot && s.value >= 25 && s.value <= 75) {
          midShot = true;
          await closeUp(driver, x.display, '[data-testid=local-models-card]', 'models-pull-during');
        }
      }
      await sleep(120);
    }
    const values = samples.map((s) => s.value);
    assert.ok(values.length >= 4, `the bar was seen several times: ${JSON.stringify(samples)}`);
    for (let i = 1; i < values.length; i++) assert.ok(values[i] >= values[i - 1], `the bar never shrinks: ${values.join(' ')}`);
    for (const s of samples) assert.ok(Math.abs(s.width - s.value) <= 1, `width follows the value: ${JSON.stringify(s)}`);
    assert.ok(new Set(values).size >= 3, `the bar moved through several values: ${values.join(' ')}`);
    assert.equal(Math.max(...values), 100, `the bar reached the end: ${values.join(' ')}`);
    assert.ok(midShot, 'a picture was taken half way');
    assert.ok([...statuses].some((s) => s.startsWith('downloading ')), `statuses: ${[...statuses].join(' | ')}`);

    // Done: the panel is gone, the list is read again and holds the new model, the buttons are free.
    await driver.waitFor(`!document.querySelector('[data-testid=pull-progress]')`, { what: 'progress cleared' });
    await driver.waitFor(`!!document.querySelector(${text(`[data-testid="ollama-model-${PULLED}"]`)})`, { what: 'pulled model listed' });
    assert.equal(await driver.execute(`return [...document.querySelectorAll('[data-testid=local-models-card] button')]
      .find((b) => b.textContent === 'Update All Ollama Models').disabled`), false);
    assert.deepEqual(fake.pulls, [PULLED]);
    await closeUp(driver, x.display, '[data-testid=local-models-card]', 'models-pull-after');
  } catch (error) {
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }

  // After exit: nothing the run logged and no file it left holds the key.
  assert.equal(holdsKey(readFileSync(driver.logPath)), false, `key in the run's log ${driver.logPath}`);
  assert.deepEqual(filesHoldingKey(home.root), [], 'files holding the key in plaintext after exit');
});
