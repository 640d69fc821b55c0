// Growth benchmark: what the everyday requests cost as one Zorv's chain and an
// account's roster grow, through the real backend in its persistent mode with
// a local fake model server (answering at once, with or without an embedding
// model). Prints figures only; asserts nothing.
// With the backend of a build that has automation beside its zorvs, it also
// signs in through the real window for each roster size and counts the backend
// commands the sign-in sends (the backend's request log), beside the smallest roster.
// Usage: node tests/bench/memory_growth.mjs <path to zorvs-backend> [block sizes] [roster sizes]
//   e.g. node tests/bench/memory_growth.mjs build-test/zorvs-backend/zorvs-backend 100,1000,10000 1,20,100
// Block sizes "0" skip the chain figures.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { Driver, startDisplay, freshHome, sleep, signInAs } from '../e2e/harness.mjs';
import { procStat } from './proc.mjs';

const backend = resolve(process.argv[2] || 'build-test/zorvs-backend/zorvs-backend');
const blockSizes = (process.argv[3] || '100,1000,10000').split(',').map(Number).filter((n) => n > 0);
const rosterSizes = (process.argv[4] || '1,20,100').split(',').map(Number);
const PASSWORD = { password: 'bench pass 55' };
const SAMPLES = 5;
const EXCHANGES_PER_ANCHOR = 50;
const DIMENSIONS = 768;

// /api/chat answers in a few NDJSON lines; /api/embed with one vector per input
// when embeddings are on, else 404 as a server without the model would.
function startModelServer(embeddings) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const json = JSON.parse(body || '{}');
      if (req.method === 'POST' && req.url === '/api/chat') {
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        for (const token of ['Noted', ', ', 'thank you.']) {
          res.write(JSON.stringify({ model: json.model, message: { role: 'assistant', content: token }, done: false }) + '\n');
        }
        res.end(JSON.stringify({ model: json.model, message: { role: 'assistant', content: '' }, done: true, prompt_eval_count: 10, eval_count: 3 }));
        return;
      }
      if (req.method === 'POST' && req.url === '/api/embed' && embeddings) {
        const inputs = Array.isArray(json.input) ? json.input : [json.input];
        const vectors = inputs.map((text) => {
          const vector = new Array(DIMENSIONS).fill(0);
          for (let i = 0; i < String(text).length; i += 1) vector[String(text).charCodeAt(i) % DIMENSIONS] += 1;
          return vector;
        });
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ model: json.model, embeddings: vectors }));
        return;
      }
      res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"error":"not found"}');
    });
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

class Backend {
  constructor(home, modelServer, dataHome = join(home, 'data')) {
    this.child = spawn(backend, ['server'], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, ZORVS_BACKEND_MODEL_SERVER: modelServer },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    this.waiting = new Map();
    this.next = 0;
    this.ready = new Promise((ready) => {
      createInterface({ input: this.child.stdout }).on('line', (line) => {
        const message = JSON.parse(line);
        if (message.ready) return ready();
        if (message.stream !== undefined) return;
        const answer = this.waiting.get(message.id);
        this.waiting.delete(message.id);
        answer?.(message);
      });
    });
  }
  // The reply and the time from the request's line to its reply's, in ms.
  async call(command, args, secrets = PASSWORD) {
    const id = `bench_${(this.next += 1)}`;
    const started = process.hrtime.bigint();
    const reply = await new Promise((answer) => {
      this.waiting.set(id, answer);
      this.child.stdin.write(JSON.stringify({ id, command, args, secrets }) + '\n');
    });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (reply.error) throw new Error(`${command}: ${reply.error}`);
    return { result: reply.result, ms };
  }
  // Until the process has used no CPU for `quietMs` (its work after a reply done).
  async settle(quietMs = 150) {
    let last = procStat(this.child.pid).cpu;
    for (;;) {
      await sleep(quietMs);
      const now = procStat(this.child.pid).cpu;
      if (now === last) return;
      last = now;
    }
  }
  rssMiB() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
  }
  stop() {
    this.child.stdin.end();
    return new Promise((done) => this.child.on('exit', done));
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const creation = (name) => [
  'bench', '--name', name, '--genesis-prompt', 'A patient listener.', '--ai-provider', 'ollama', '--ai-model', 'llama3.2',
  '--voice-model', 'kokoro:af_heart', '--owner-pubkey', '02' + 'a'.repeat(64), '--encrypt-genesis', 'false', '--favorite-color', '#00ff88',
];
const TOPICS = ['chess openings', 'tomato gardening', 'the night sky', 'sourdough bread', 'mountain walks', 'old maps'];

async function growth(embeddings) {
  const home = mkdtempSync(join(tmpdir(), 'zorvs-bench-growth-'));
  const model = await startModelServer(embeddings);
  let server = new Backend(home, model.url);
  await server.ready;
  try {
    await server.call('create-user-account', ['bench']);
    const zorv = (await server.call('create-zorv', creation('Ada'))).result.zorv_id;
    let blocks = 1;
    let exchanges = 0;
    const rows = [];
    for (const target of blockSizes) {
      while (blocks < target) {
        // Two blocks an exchange and a summary an anchor; counted again from the preview when it seems reached.
        let estimate = blocks;
        while (estimate < target) {
          await server.call('send-message', ['bench', zorv, `Tell me about ${TOPICS[exchanges % TOPICS.length]}, note ${exchanges}`]);
          exchanges += 1;
          estimate += 2;
          if (exchanges % EXCHANGES_PER_ANCHOR === 0) {
            await server.call('anchor-session', ['bench', zorv]);
            estimate += 1;
          }
        }
        blocks = (await server.call('get-context-preview', ['bench', '--zorv-id', zorv])).result.active_context.chain.total_blocks;
      }
      const replies = [];
      const previews = [];
      for (let i = 0; i < SAMPLES; i += 1) {
        replies.push((await server.call('send-message', ['bench', zorv, `What do you remember of ${TOPICS[i % TOPICS.length]}?`])).ms);
        previews.push((await server.call('get-context-preview', ['bench', '--zorv-id', zorv])).ms);
      }
      blocks = (await server.call('get-context-preview', ['bench', '--zorv-id', zorv])).result.active_context.chain.total_blocks;
      const row = { blocks: target, reply: median(replies), preview: median(previews), rss: server.rssMiB() };
      await server.settle();
      await server.stop();
      Object.assign(row, await firstUse(home, model.url, zorv));
      server = new Backend(home, model.url);
      await server.ready;
      rows.push(row);
    }
    return rows;
  } finally {
    await server.stop();
    model.server.close();
    rmSync(home, { recursive: true, force: true });
  }
}

// The first preview and the first replies of a freshly started backend, each
// on a start of its own (median of FIRST_RUNS). The master key is derived by a
// request that reads no chain first, so that the slow key derivation, the
// same at every size, is not counted.
const FIRST_RUNS = 5;
async function firstUse(home, modelUrl, zorv) {
  const once = async (measure) => {
    const backend = new Backend(home, modelUrl);
    await backend.ready;
    try {
      return await measure(backend);
    } finally {
      await backend.settle();
      await backend.stop();
    }
  };
  const signedIn = async (b) => {
    await b.call('authenticate', ['bench']);
    await b.settle();
  };
  const keyed = (b) => b.call('list-zorvs', ['bench']);
  const preview = async (b) => (await b.call('get-context-preview', ['bench', '--zorv-id', zorv])).ms;
  const reply = async (b, i) => (await b.call('send-message', ['bench', zorv, `What do you remember of ${TOPICS[i % TOPICS.length]}?`])).ms;
  const runs = { firstPreview: [], firstReply: [], coldPreview: [], coldReply: [] };
  for (let i = 0; i < FIRST_RUNS; i += 1) {
    runs.firstPreview.push(await once(async (b) => (await signedIn(b), preview(b))));
    runs.firstReply.push(await once(async (b) => (await signedIn(b), reply(b, i))));
    runs.coldPreview.push(await once(async (b) => (await keyed(b), preview(b))));
    runs.coldReply.push(await once(async (b) => (await keyed(b), reply(b, i + 1))));
  }
  return Object.fromEntries(Object.entries(runs).map(([key, values]) => [key, median(values)]));
}

async function roster() {
  const home = mkdtempSync(join(tmpdir(), 'zorvs-bench-roster-'));
  const model = await startModelServer(false);
  const server = new Backend(home, model.url);
  await server.ready;
  try {
    await server.call('create-user-account', ['bench']);
    const rows = [];
    let count = 0;
    for (const target of rosterSizes) {
      while (count < target) {
        await server.call('create-zorv', creation(`Zorv ${count}`));
        count += 1;
      }
      const signIn = [];
      const listing = [];
      for (let i = 0; i < SAMPLES; i += 1) {
        signIn.push((await server.call('authenticate', ['bench'])).ms);
        listing.push((await server.call('list-zorvs', ['bench'])).ms);
      }
      rows.push({ zorvs: target, authenticate: median(signIn), list: median(listing), rss: server.rssMiB() });
    }
    return rows;
  } finally {
    await server.stop();
    model.server.close();
    rmSync(home, { recursive: true, force: true });
  }
}

// The window's sign-in, for one roster size: the account and its Zorvs made
// through the backend alone, then the window started on that data, signed in,
// and every backend command counted from the click until the log has been quiet
// for QUIET_MS (the cards, tabs and stores have loaded what they load).
const QUIET_MS = 3000;
const WINDOW_RUNS = 3;
async function windowSignIn(zorvs, buildDir, display, model) {
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: model.url });
  const log = join(home.root, 'requests.log');
  home.env.ZORVS_BACKEND_REQUEST_LOG = log;
  const maker = new Backend(home.root, model.url, home.env.XDG_DATA_HOME);
  await maker.ready;
  await maker.call('create-user-account', ['bench']);
  for (let i = 0; i < zorvs; i += 1) await maker.call('create-zorv', creation(`Zorv ${i}`));
  await maker.stop();
  const lines = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const runs = [];
  for (let run = 0; run < WINDOW_RUNS; run += 1) {
    const driver = await Driver.start({ display, env: home.env, logName: 'bench-growth' });
    try {
      await driver.newSession({ binary: join(buildDir, 'zorvs') });
      await driver.waitFor(`document.body.innerText.includes('Sign in to your account')`, { timeout: 60000, what: 'login screen' });
      const before = lines().length;
      const started = Date.now();
      await signInAs(driver, 'bench', PASSWORD.password);
      const shown = Date.now() - started;
      let count = lines().length;
      let quietSince = Date.now();
      while (Date.now() - quietSince < QUIET_MS) {
        await sleep(200);
        const now = lines().length;
        if (now !== count) { count = now; quietSince = Date.now(); }
      }
      const sent = lines().slice(before).map((l) => l.command);
      const byCommand = {};
      for (const command of sent) byCommand[command] = (byCommand[command] ?? 0) + 1;
      runs.push({ shown, commands: sent.length, byCommand });
    } finally {
      await driver.close();
    }
  }
  rmSync(home.root, { recursive: true, force: true });
  return { zorvs, shown: median(runs.map((r) => r.shown)), commands: median(runs.map((r) => r.commands)), byCommand: runs[0].byCommand };
}

const fixed = (value) => value.toFixed(1).padStart(9);
for (const embeddings of blockSizes.length > 0 ? [false, true] : []) {
  const rows = await growth(embeddings);
  console.log(`\nOne Zorv's chain, ${embeddings ? 'with' : 'without'} an embedding model (median of ${SAMPLES}; first use: median of ${FIRST_RUNS} starts):`);
  console.log('   blocks  reply ms  preview ms   RSS MiB | after a start: signed in: preview ms  reply ms | not signed in: preview ms  reply ms');
  for (const row of rows) {
    console.log(`${String(row.blocks).padStart(9)} ${fixed(row.reply)} ${fixed(row.preview).padStart(11)} ${fixed(row.rss)} ` +
      `${fixed(row.firstPreview).padStart(32)} ${fixed(row.firstReply)} ${fixed(row.coldPreview).padStart(26)} ${fixed(row.coldReply)}`);
  }
  const first = rows[0];
  const last = rows[rows.length - 1];
  const ratio = (key) => (last[key] / first[key]).toFixed(2);
  console.log(`  largest / smallest: reply ×${ratio('reply')}, preview ×${ratio('preview')}; after a start, signed in: ` +
    `preview ×${ratio('firstPreview')}, reply ×${ratio('firstReply')} (target ≤ ×2 each); ` +
    `not signed in (a backend restarted under the window): preview ×${ratio('coldPreview')}, reply ×${ratio('coldReply')}`);
  // The floor of a first use is the steady figure of the same chain.
  const over = (key, steady) => (last[key] / last[steady]).toFixed(2);
  console.log(`  at ${last.blocks} blocks, first use / steady: signed in: preview ×${over('firstPreview', 'preview')}, ` +
    `reply ×${over('firstReply', 'reply')}; not signed in: preview ×${over('coldPreview', 'preview')}, reply ×${over('coldReply', 'reply')}`);
}
const zorvRows = await roster();
console.log(`\nOne account's roster through the backend alone (median of ${SAMPLES}):`);
console.log('    zorvs  authenticate ms  list-zorvs ms   RSS MiB');
for (const row of zorvRows) console.log(`${String(row.zorvs).padStart(9)} ${fixed(row.authenticate).padStart(16)} ${fixed(row.list).padStart(14)} ${fixed(row.rss)}`);

const buildDir = dirname(dirname(backend));
if (!existsSync(join(buildDir, 'zorvs'))) {
  console.log(`\nwindow sign-in skipped: no zorvs beside ${backend}`);
} else {
  const model = await startModelServer(false);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  try {
    const rows = [];
    for (const size of rosterSizes) rows.push(await windowSignIn(size, buildDir, x.display, model));
    console.log(`\nSign-in through the window (median of ${WINDOW_RUNS}); commands: every backend request from the click until ${QUIET_MS / 1000} s without one:`);
    console.log('    zorvs  click -> main layout ms  backend commands');
    for (const row of rows) console.log(`${String(row.zorvs).padStart(9)} ${fixed(row.shown).padStart(24)} ${String(row.commands).padStart(17)}`);
    const first = rows[0];
    const last = rows[rows.length - 1];
    console.log(`  largest / smallest roster: commands ${last.commands} vs ${first.commands}, time ×${(last.shown / first.shown).toFixed(2)} (target: commands independent of the roster)`);
    const counts = Object.entries(last.byCommand).sort((a, b) => b[1] - a[1]);
    console.log(`  at ${last.zorvs} Zorvs: ${counts.map(([c, n]) => `${c} ${n}`).join(', ')}`);
  } finally {
    x.stop();
    model.server.close();
  }
}
