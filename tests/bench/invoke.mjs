// Invoke round-trip benchmark: `greet` through the page's bridge, JSON and the
// dispatcher, beside a bare WebKit message round trip measured in the same run.
// Usage: node tests/bench/invoke.mjs <build-dir-with-automation> [calls]
import { resolve } from 'node:path';
import { Driver, startDisplay, freshHome } from '../e2e/harness.mjs';

const buildDir = process.argv[2] || 'build-test';
const calls = Number(process.argv[3] || 5000);
process.env.ZORVS_BIN = resolve(buildDir, 'zorvs');

const x = await startDisplay();
const driver = await Driver.start({ display: x.display, env: freshHome().env, logName: 'bench-invoke' });
try {
  await driver.newSession();
  await driver.waitFor("document.readyState === 'complete' && !!window.__ZORVS_IPC__", { what: 'main page' });
  await driver.request('POST', driver.s('/timeouts'), { script: 600000 });
  // Let start-up work (first-run check, hand-over) finish before measuring.
  await new Promise((r) => setTimeout(r, 3000));
  // The sign-in backdrop's blurred pulses keep the page's thread busy drawing
  // in software (no GPU under Xvfb), which would measure the drawing rather
  // than the call path: they are held still for the run.
  await driver.execute('document.getAnimations().forEach((a) => a.pause())');
  // The page's clock is coarsened to a millisecond, so latency is taken over
  // batches of sequential calls; the two paths alternate batch by batch.
  const figures = await driver.run(`
    const [calls, batch] = args;
    const echo = window.webkit.messageHandlers.zorvs_echo;
    const paths = {
      invoke: () => window.__ZORVS_IPC__.invoke('greet', { name: 'bench' }),
      bare: () => echo.postMessage('x'),
    };
    const samples = { invoke: [], bare: [] };
    const totals = { invoke: 0, bare: 0 };
    for (const once of Object.values(paths)) for (let i = 0; i < 200; i++) await once();
    for (let done = 0; done < calls; done += batch) {
      for (const [name, once] of Object.entries(paths)) {
        const t = performance.now();
        for (let i = 0; i < batch; i++) await once();
        const elapsed = performance.now() - t;
        totals[name] += elapsed;
        samples[name].push(elapsed / batch);
      }
    }
    const summary = (name) => {
      const s = samples[name].sort((a, b) => a - b);
      return { perSecond: calls / (totals[name] / 1000), median: s[Math.floor(s.length / 2)], p99: s[Math.floor(s.length * 0.99)] };
    };
    return { invoke: summary('invoke'), bare: summary('bare') };`, calls, 25);
  const line = (name, f) => `${name}: ${f.perSecond.toFixed(0)} calls/s, median ${(f.median * 1000).toFixed(0)} µs, p99 ${(f.p99 * 1000).toFixed(0)} µs`;
  console.log(`${calls} sequential calls each, latency per call over batches of 25, page animations paused`);
  console.log(line('invoke greet (JSON + dispatch)', figures.invoke));
  console.log(line('bare WebKit message round trip', figures.bare));
} finally {
  await driver.close();
  x.stop();
}
