// What the restore walks share: the page's alert accepted as a user presses
// OK, and the sign-in that a restore leaves filled in, up to the restored Zorv
// on the Dashboard.
import assert from 'node:assert/strict';
import { button, click, invokeIn, sleep, text } from '../harness.mjs';

export const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
export const dashboardCard = (name) => `//div[@data-testid="zorv-card"][.//h3[normalize-space()=${text(name)}]]`;
export const exists = (xpath) => `!!document.evaluate(${text(xpath)}, document, null, 9, null).singleNodeValue`;

// The page's window.alert, read and accepted through the driver; while it is
// open no script runs in the page.
export async function acceptAlert(driver, { timeout = 60000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const message = await driver.request('GET', driver.s('/alert/text'));
      await driver.request('POST', driver.s('/alert/accept'), {});
      return message;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`no alert: ${error.message}`);
      await sleep(200);
    }
  }
}

// The form the restore filled in holds `user`; signing in shows `name` on the
// Dashboard, and the account lists exactly `zorvIds` under `password`. With
// no `zorvIds` the list is not read.
export async function signInRestored(driver, { user, password, name, zorvIds }) {
  assert.equal(await driver.execute(`return document.querySelector('input[placeholder="Enter your username"]').value`), user);
  await click(driver, button('Sign In'));
  await driver.waitFor("!!document.querySelector('[data-testid=main-layout]:not(.hidden)')", { timeout: 60000, what: 'main layout' });
  await click(driver, tab('Dashboard'));
  await driver.waitFor(exists(dashboardCard(name)), { timeout: 30000, what: 'the Zorv on the Dashboard' });
  if (zorvIds) {
    const listed = await invokeIn(driver, 'list_zorvs', { userId: user, password });
    assert.deepEqual(listed.map((z) => z.zorv_id), zorvIds);
  }
}
