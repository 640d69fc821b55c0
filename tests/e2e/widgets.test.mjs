import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, startDisplay, freshHome } from './harness.mjs';

// The widget gallery is a test-only page of the test build's front end.
test('the shared widgets drawn in the theme, in the real web view', async () => {
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const driver = await Driver.start({ display: x.display, env: freshHome().env, logName: 'widgets' });
  try {
    await driver.newSession();
    await driver.waitFor("document.readyState === 'complete'", { what: 'main page' });
    await driver.request('POST', driver.s('/url'), { url: 'zorvs://localhost/test-pages/widgets.html' });
    await driver.waitFor("document.readyState === 'complete' && document.fonts.status === 'loaded' && document.querySelectorAll('button').length > 0",
      { what: 'widget gallery' });
    // Styles come from the served style sheet: a glass card has its blur and border.
    const styled = await driver.execute(`
      const card = document.querySelector('.glass-card, [class*="glass"]');
      if (!card) return 'no glass element';
      const s = getComputedStyle(card);
      return s.borderTopStyle !== 'none' || s.backdropFilter !== 'none' || s.webkitBackdropFilter !== 'none';`);
    assert.equal(styled, true);
    const fonts = await driver.execute("return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family)");
    assert.ok(fonts.length > 0, 'packaged fonts load under the page policy');
    await driver.screenshot('widgets');
  } finally {
    await driver.close();
    x.stop();
  }
});
