// Start-up benchmark of a direct launch (no WebDriver session in the way):
// over several runs, the median time from exec of zorvs to the splash window's
// mapping and to the main window's mapping, and the resident (RSS) and
// proportional (PSS) memory of the whole process tree once the splash has
// closed, when only the main page's web process should be left. Each run is
// paired with its floor: a bare GTK + WebKit window making the same hand-over
// (bare_window.c, built here), so the tree's PSS is printed beside it.
// Usage: node tests/bench/startup.mjs <build-dir> [runs]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay, freshHome, listWindows, sleep } from '../e2e/harness.mjs';
import { CLOCK_TICKS as ticks, comm, median, procStat, tree, treeTicks } from './proc.mjs';

const buildDir = process.argv[2] || 'build-test';
const runs = Number(process.argv[3] || 5);
const binary = resolve(buildDir, 'zorvs');
const bare = join(mkdtempSync(join(tmpdir(), 'zorvs-bench-bare-')), 'bare_window');
execFileSync('sh', ['-c', `cc -O2 -o '${bare}' '${join(dirname(fileURLToPath(import.meta.url)), 'bare_window.c')}' $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)`],
  { stdio: 'inherit' });

const bootTime = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]);

// Resident and proportional set sizes in KiB; PSS shares each page among the processes that map it.
function memoryKb(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return { rss: Number(text.match(/^Rss:\s+(\d+)/m)?.[1] || 0), pss: Number(text.match(/^Pss:\s+(\d+)/m)?.[1] || 0) };
  } catch {
    return { rss: 0, pss: 0 };
  }
}
const mapped = (display, id) => {
  try {
    return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  } catch { return false; }
};
const isSplash = (w) => w.width === 700 && w.height === 520;

async function launch(program) {
  const x = await startDisplay();
  const home = freshHome();
  const child = spawn(program, [], {
    env: { ...process.env, ...home.env, DISPLAY: x.display, NO_AT_BRIDGE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: 'ignore',
  });
  try {
    const execAt = (bootTime + procStat(child.pid).start / ticks) * 1000;
    let splashAt, mainAt, splashGoneAt, splashId;
    let peak = { rss: 0, pss: 0 }, sampledAt = 0;
    // Generous: on a loaded machine the first paint takes long.
    const deadline = Date.now() + 180000;
    while (!(mainAt && splashGoneAt) && Date.now() < deadline) {
      const windows = listWindows(x.display).filter((w) => w.name === 'Zorvs');
      if (!splashAt) {
        const splash = windows.find((w) => isSplash(w) && mapped(x.display, w.id));
        if (splash) { splashAt = Date.now(); splashId = splash.id; }
      }
      if (!mainAt && windows.some((w) => !isSplash(w) && mapped(x.display, w.id))) mainAt = Date.now();
      if (splashId && !splashGoneAt && !windows.some((w) => w.id === splashId)) splashGoneAt = Date.now();
      if (splashAt && !splashGoneAt && Date.now() - sampledAt > 100) {
        sampledAt = Date.now();
        const now = tree(child.pid).map(memoryKb).reduce((a, m) => ({ rss: a.rss + m.rss, pss: a.pss + m.pss }), { rss: 0, pss: 0 });
        peak = { rss: Math.max(peak.rss, now.rss), pss: Math.max(peak.pss, now.pss) };
      }
      if (!(mainAt && splashGoneAt)) await sleep(10);
    }
    if (!mainAt || !splashGoneAt) throw new Error('the main window did not take over from the splash');
    // Let the main page finish its first load before reading the memory: the
    // tree has used under 5 % of a core for 2 s in a row (60 s at most).
    const used = () => [...treeTicks(child.pid).values()].reduce((a, b) => a + b, 0);
    let quiet = 0;
    for (const settleBy = Date.now() + 60000; quiet < 4 && Date.now() < settleBy;) {
      const before = used();
      await sleep(500);
      quiet = (used() - before) / ticks / 0.5 < 0.05 ? quiet + 1 : 0;
    }
    const processes = tree(child.pid);
    const memory = processes.map((p) => ({ name: comm(p), ...memoryKb(p) }));
    const rss = memory.reduce((sum, m) => sum + m.rss, 0);
    const pss = memory.reduce((sum, m) => sum + m.pss, 0);
    const result = { splash: splashAt - execAt, main: mainAt - execAt, rss, pss, peak };
    console.log(`${program === bare ? 'bare window' : 'zorvs'}: exec -> splash mapped ${(splashAt - execAt).toFixed(0)} ms, main mapped ${(mainAt - execAt).toFixed(0)} ms; ` +
      `peak while the splash shows: PSS ${(peak.pss / 1024).toFixed(1)} MiB; after the splash: RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB ` +
      `(${memory.map((m) => `${m.name} ${(m.pss / 1024).toFixed(0)}`).join(', ')})`);
    return result;
  } finally {
    // The whole tree: web processes and the backend outlive a killed parent for a moment.
    const left = tree(child.pid);
    for (const pid of left.reverse()) { try { process.kill(pid, 'SIGKILL'); } catch {} }
    await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.on('exit', r)));
    x.stop();
  }
}

const results = [];
const floors = [];
for (let run = 0; run < runs; run++) {
  results.push(await launch(binary));
  floors.push(await launch(bare));
}
console.log(`median over ${runs} runs: exec -> splash mapped ${median(results.map((r) => r.splash)).toFixed(0)} ms; ` +
  `exec -> main mapped ${median(results.map((r) => r.main)).toFixed(0)} ms; ` +
  `process tree after the splash: RSS ${(median(results.map((r) => r.rss)) / 1024).toFixed(1)} MiB, ` +
  `PSS ${(median(results.map((r) => r.pss)) / 1024).toFixed(1)} MiB; ` +
  `peak PSS while the splash shows ${(median(results.map((r) => r.peak.pss)) / 1024).toFixed(1)} MiB`);
console.log(`bare GTK + WebKit window, same hand-over: exec -> main mapped ${median(floors.map((r) => r.main)).toFixed(0)} ms; ` +
  `process tree after the splash: PSS ${(median(floors.map((r) => r.pss)) / 1024).toFixed(1)} MiB`);
console.log(`zorvs / bare window, PSS after the splash: median of pairs ×${median(results.map((r, i) => r.pss / floors[i].pss)).toFixed(2)} (target ≤ ×1.5)`);
