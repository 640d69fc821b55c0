// Start-up benchmark: over several runs, the median time from exec of zorvs to
// the splash's first paint and to the main page's DOMContentLoaded, and the
// resident memory of the whole process tree once the main page has loaded.
// Usage: node tests/bench/startup.mjs <build-dir-with-automation> [runs]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { Driver, startDisplay, freshHome, listWindows, sleep } from '../e2e/harness.mjs';

const buildDir = process.argv[2] || 'build-test';
const runs = Number(process.argv[3] || 5);
process.env.ZORVS_BIN = resolve(buildDir, 'zorvs');

const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const bootTime = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]);

function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), start: Number(fields[19]) };
}
function allPids() { return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number); }
function comm(pid) { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } }
function rssKb(pid) {
  try { return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)?.[1] || 0); } catch { return 0; }
}
function tree(root) {
  const stats = new Map();
  for (const pid of allPids()) { try { stats.set(pid, procStat(pid)); } catch {} }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, s] of stats) if (s.ppid === out[i]) out.push(pid);
  return out;
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// The splash paints black over the window's default light background.
function splashPainted(display, id) {
  const out = execFileSync('import', ['-display', display, '-window', id, '-crop', '1x1+20+20', 'txt:-'], { encoding: 'utf8' });
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m && Number(m[1]) < 40 && Number(m[2]) < 40 && Number(m[3]) < 40;
}

const results = [];
for (let run = 0; run < runs; run++) {
  const x = await startDisplay();
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'bench' });
  try {
    const session = driver.newSession();
    let pid, splashPaintAt;
    const deadline = Date.now() + 30000;
    while (!splashPaintAt && Date.now() < deadline) {
      if (!pid) pid = allPids().find((p) => comm(p) === 'zorvs' && tree(driver.proc.pid).includes(p));
      const splash = listWindows(x.display).find((w) => w.name === 'Zorvs' && w.width === 700 && w.height === 520);
      if (splash) { try { if (splashPainted(x.display, splash.id)) splashPaintAt = Date.now(); } catch {} }
      if (!splashPaintAt) await sleep(10);
    }
    await session;
    if (!pid) pid = allPids().find((p) => comm(p) === 'zorvs' && tree(driver.proc.pid).includes(p));
    const execAt = (bootTime + procStat(pid).start / ticks) * 1000;
    await driver.waitFor("document.readyState === 'complete'", { what: 'main page' });
    const dcl = await driver.execute('return performance.timeOrigin + performance.timing.domContentLoadedEventStart - performance.timing.navigationStart');
    await sleep(500);
    const processes = tree(pid);
    const rss = processes.reduce((sum, p) => sum + rssKb(p), 0);
    results.push({ splash: splashPaintAt - execAt, dcl: dcl - execAt, rss, processes: processes.map(comm).join(',') });
    console.log(`run ${run + 1}: splash paint ${(splashPaintAt - execAt).toFixed(0)} ms, main DOMContentLoaded ${(dcl - execAt).toFixed(0)} ms, RSS ${(rss / 1024).toFixed(1)} MiB (${processes.map(comm).join(', ')})`);
  } finally {
    await driver.close();
    x.stop();
  }
}
console.log(`median over ${runs} runs: exec -> splash first paint ${median(results.map((r) => r.splash)).toFixed(0)} ms; ` +
  `exec -> main DOMContentLoaded ${median(results.map((r) => r.dcl)).toFixed(0)} ms; ` +
  `process tree RSS ${(median(results.map((r) => r.rss)) / 1024).toFixed(1)} MiB`);
