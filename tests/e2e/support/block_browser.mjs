import { click, sleep, text } from '../harness.mjs';

const SECTIONS = ['Short-term Memory', 'Long-term Memory', 'Current Session'];

// The memory cards open folded and fold again when the roster reloads, and
// "Current Session" appears only once the session blocks have come in, which
// may be after the cards are drawn. So the sections are unfolded, as a hand
// would, for as long as the awaited rows are not there yet.
export async function unfoldUntil(driver, condition, { timeout = 30000, what = 'the block browser' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try { last = await driver.execute(`return (${condition})`); if (last) return last; } catch (e) { last = e.message; }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${last}`);
    for (const title of SECTIONS) {
      const folded = `//button[@aria-expanded="false"][.//span[normalize-space()=${text(title)}]]`;
      if (!(await driver.execute(`return !!document.evaluate(${text(folded)}, document, null, 9, null).singleNodeValue`))) continue;
      try { await click(driver, folded, { timeout: 0 }); } catch { /* redrawn under the click: next round */ }
    }
    await sleep(150);
  }
}
