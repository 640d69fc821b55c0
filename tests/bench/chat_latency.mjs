// Chat benchmark: how long a reply takes from the model server's first token
// to its text on screen, with speech off and on, and what the chat screen's
// script costs over a 1,000-message transcript. Prints figures only.
// Usage: node tests/bench/chat_latency.mjs <build-dir-with-automation> [turns]
// The transcript figures need a front end built with ZORVS_TEST_PAGES=1.
// Where strace is installed, the backend's writes are traced too, so that the
// time from the model's done line to the page's answer is split at the
// backend's reply line (the backend's own work, then the bridge's and WebKit's).
import http from 'node:http';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
  Driver, startDisplay, freshHome, sleep, text, pageHas, button, byPlaceholder, click, type, element, invokeIn, mainLayoutShown,
} from '../e2e/harness.mjs';
import { allStats, comm, tree } from './proc.mjs';

const buildDir = process.argv[2] || 'build-test';
const turns = Number(process.argv[3] || 5);
process.env.ZORVS_BIN = resolve(buildDir, 'zorvs');
const USER = 'bench_user';
const PASSWORD = 'bench pass 55';
const TOKEN_GAP_MS = 20;

// The local model server's /api/chat, one NDJSON line per token, paced; the
// write time of each reply's first and last token is kept (this process's clock,
// the same wall clock the page reads).
function startModelServer() {
  const replies = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.method !== 'POST' || req.url !== '/api/chat') {
        res.writeHead(req.url === '/api/tags' ? 200 : 404, { 'Content-Type': 'application/json' }).end('{"models":[]}');
        return;
      }
      const json = JSON.parse(body || '{}');
      const said = String([...(json.messages ?? [])].reverse().find((m) => m.role === 'user')?.content ?? '');
      const marker = /turn (\d+)/.exec(said)?.[1] ?? '0';
      const tokens = `Reply${marker} starts here. It has a second sentence. And a third one to end.`.split(/(?=\s)/);
      const entry = { marker, first: 0, last: 0, done: 0 };
      replies.push(entry);
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      for (const [index, token] of tokens.entries()) {
        res.write(JSON.stringify({ model: json.model, message: { role: 'assistant', content: token }, done: false }) + '\n');
        if (index === 0) entry.first = Date.now();
        entry.last = Date.now();
        await sleep(TOKEN_GAP_MS);
      }
      res.end(JSON.stringify({ model: json.model, message: { role: 'assistant', content: '' }, done: true, prompt_eval_count: 10, eval_count: tokens.length }));
      entry.done = Date.now();
    });
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, replies, url: `http://127.0.0.1:${server.address().port}` })));
}

// Players that take a short while, so speech does not stand for a real voice's length.
function stubPlayers() {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-bench-players-'));
  for (const name of ['pw-play', 'ffplay', 'aplay']) {
    writeFileSync(join(dir, name), '#!/bin/sh\ncase "$1" in --help|-version) exit 0;; esac\nexec sleep 0.3\n');
    chmodSync(join(dir, name), 0o755);
  }
  return dir;
}

async function createZorv(driver, name, voiceModel) {
  for (let attempt = 0; attempt < 10; attempt++) {
    try {
      return await invokeIn(driver, 'create_zorv', {
        userId: USER, name, genesisPrompt: 'Answers briefly.', aiProvider: 'ollama', aiModel: 'llama3.2', voiceModel,
        ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#3399ff', avatarFile: null,
        generateAvatar: false, avatarStyle: null,
      });
    } catch (error) {
      const wait = /Please wait (\d+) ms/.exec(error.message);
      if (!wait) throw error;
      await sleep(Number(wait[1]) + 100);
    }
  }
  throw new Error('create_zorv kept being refused');
}

// Page-side: the wall-clock time at which text holding `marker` first appears in
// the message list, and at which the page's send call was answered.
const WATCH = `
  window.__seen = {};
  window.__answered = {};
  if (!window.__benchWrapped) {
    // The bridge itself is frozen; its message handler is not.
    window.__benchWrapped = true;
    const handler = window.webkit.messageHandlers.zorvs;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      const call = JSON.parse(message);
      const marker = /turn (\\d+)/.exec(String(call.args?.message ?? ''))?.[1];
      const answer = post(message);
      if (marker && String(call.cmd).startsWith('send_message')) answer.then(() => { window.__answered[marker] = Date.now(); }, () => {});
      return answer;
    };
  }
  const list = document.querySelector('[data-testid=message-list]');
  new MutationObserver((records) => {
    const now = Date.now();
    for (const r of records) {
      const nodes = r.type === 'characterData' ? [r.target] : [...r.addedNodes];
      for (const node of nodes) {
        const found = /Reply(\\d+)/.exec(node.textContent ?? '');
        if (found && !(found[1] in window.__seen)) window.__seen[found[1]] = now;
      }
    }
  }).observe(list, { subtree: true, childList: true, characterData: true });`;

// The backend's writes of its output lines, with their wall-clock times; only
// the write calls stop the backend (seccomp filtering), so its pace is kept.
function traceBackend(root) {
  try { execFileSync('strace', ['-V'], { stdio: 'ignore' }); } catch { return null; }
  const backend = tree(root, allStats()).find((pid) => comm(pid) === 'zorvs-backend');
  if (!backend) return null;
  const out = join(mkdtempSync(join(tmpdir(), 'zorvs-bench-trace-')), 'writes.txt');
  const proc = spawn('strace', ['-f', '--seccomp-bpf', '-ttt', '-e', 'trace=write', '-s', '65536', '-o', out, '-p', String(backend)], { stdio: 'ignore' });
  return {
    proc,
    // When the reply line holding `Reply<marker> ` was written, in ms, or null.
    replyLine(marker) {
      if (!existsSync(out)) return null;
      const line = readFileSync(out, 'utf8').split('\n').find((l) => l.includes('\\"result\\"') && l.includes(`Reply${marker} `));
      const time = line && /^\d+\s+(\d+\.\d+)\s+write\(1,/.exec(line);
      return time ? Number(time[1]) * 1000 : null;
    },
  };
}

const stats = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, min ${s[0].toFixed(0)} ms, max ${s[s.length - 1].toFixed(0)} ms`;
};

const fake = await startModelServer();
let trace = null;
const x = await startDisplay({ monitors: [[1400, 1000]] });
const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${stubPlayers()}:${process.env.PATH}` });
const driver = await Driver.start({ display: x.display, env: home.env, logName: 'bench-chat' });
try {
  await driver.newSession();
  await driver.request('POST', driver.s('/timeouts'), { script: 600000 });
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
  await createZorv(driver, 'Quiet', '');
  await createZorv(driver, 'Voiced', 'kokoro:af_heart');
  await type(driver, byPlaceholder('Enter your username'), USER);
  await type(driver, byPlaceholder('Enter your master password'), PASSWORD);
  await click(driver, button('Sign In'));
  await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
  await click(driver, `//nav[@aria-label="Tabs"]//button[normalize-space()="Chat"]`);
  const app = tree(driver.proc.pid, allStats()).find((pid) => comm(pid) === 'zorvs');
  trace = app ? traceBackend(app) : null;
  // strace takes a moment to attach; the first turn is not counted anyway.
  if (trace) await sleep(1000);

  let marker = 0;
  // `turns` 0 measures only the transcript.
  for (const name of turns > 0 ? ['Quiet', 'Voiced'] : []) {
    await click(driver, `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`);
    const box = `//input[@placeholder=${text(`Message ${name}...`)}]`;
    await driver.waitFor(`!!document.querySelector('[data-testid=message-list]')`, { what: 'chat' });
    await driver.execute(WATCH);
    const fromFirst = [];
    const fromLast = [];
    const doneToAnswer = [];
    const answerToScreen = [];
    const doneToLine = [];
    const lineToAnswer = [];
    for (let k = 0; k <= turns; k++) {
      marker += 1;
      await driver.waitFor(`!document.evaluate(${text(box)}, document, null, 9, null).singleNodeValue.disabled`, { timeout: 60000, what: 'input free' });
      await type(driver, box, `This is turn ${marker}.`);
      await driver.request('POST', driver.s(`/element/${await element(driver, box)}/value`), { text: '\uE007' });
      await driver.waitFor(`${text(String(marker))} in window.__seen`, { timeout: 60000, what: `reply ${marker}` });
      // The reply is whole in the transcript (speech played out) before the next turn.
      await driver.waitFor(`[...document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]')].some((m) => m.innerText.includes('Reply${marker} ') && m.innerText.includes('third one'))`,
        { timeout: 60000, what: `reply ${marker} in the transcript` });
      const seen = await driver.execute(`return window.__seen[${text(String(marker))}]`);
      const answered = await driver.execute(`return window.__answered[${text(String(marker))}]`);
      const reply = fake.replies.find((r) => r.marker === String(marker));
      // The first turn warms caches and the model path; it is not counted.
      if (k === 0) continue;
      fromFirst.push(seen - reply.first);
      fromLast.push(seen - reply.last);
      if (answered) {
        doneToAnswer.push(answered - reply.done);
        answerToScreen.push(seen - answered);
        const line = trace?.replyLine(marker);
        if (line) {
          doneToLine.push(line - reply.done);
          lineToAnswer.push(answered - line);
        }
      }
    }
    if (name === 'Voiced') {
      // Streamed: the first words show while later tokens are still being written.
      console.log(`speech on (streamed, each sentence spoken by espeak-ng, stub player 0.3 s), ${turns} turns, ${TOKEN_GAP_MS} ms between tokens:`);
      console.log(`  first token written -> first words in the page: ${stats(fromFirst)}`);
    } else {
      console.log(`speech off (the reply shows whole), ${turns} turns, ${TOKEN_GAP_MS} ms between tokens:`);
      console.log(`  first token written -> reply in the page: ${stats(fromFirst)}`);
      console.log(`  last token written  -> reply in the page: ${stats(fromLast)}`);
      console.log(`    of which: the model's own gap to its done line ${TOKEN_GAP_MS} ms; done line written -> send answered in the page: ${stats(doneToAnswer)}; ` +
        `answered -> text in the page: ${stats(answerToScreen)}`);
      if (doneToLine.length > 0) {
        console.log(`    the done line split at the backend's reply line: done line -> reply line written (the backend) ${stats(doneToLine)}; ` +
          `reply line -> send answered in the page (bridge, dispatcher, WebKit) ${stats(lineToAnswer)}`);
      } else {
        console.log('    (strace is not installed or could not attach: the backend\'s reply line is not timed)');
      }
      // Traced, the backend's many stream lines would slow the speech-on turns.
      trace?.proc.kill();
      trace = null;
    }
  }

  // The chat screen alone over a long transcript, in the test page.
  await driver.request('POST', driver.s('/url'), { url: 'zorvs://localhost/test-pages/chat-transcript.html' });
  // The page's module runs after the load; a page that never defines the hook is not in this build.
  const ready = await driver.waitFor("document.readyState === 'complete' && !!window.__chatBench", { timeout: 15000, what: 'transcript page' })
    .then(() => true, () => false);
  if (!ready) {
    console.log('transcript figures skipped: the front end was built without ZORVS_TEST_PAGES=1');
  } else {
    await driver.waitFor(`!!document.querySelector('[data-testid=message-list]')`, { what: 'transcript page' });
    const f = await driver.run('return await window.__chatBench.run(1000, 30)');
    console.log(`transcript of ${f.transcript} messages (${f.rendered} drawn, ${f.final_length} after the appends), software rendering:`);
    console.log(`  append one message: median ${f.append_median_ms.toFixed(2)} ms, p95 ${f.append_p95_ms.toFixed(2)} ms of script`);
    console.log(`  one re-render (a keystroke or a streamed-text tick): median ${f.rerender_median_ms.toFixed(2)} ms, p95 ${f.rerender_p95_ms.toFixed(2)} ms`);
  }
} finally {
  trace?.proc.kill();
  await driver.close();
  x.stop();
  fake.server.close();
}
