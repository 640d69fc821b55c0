import assert from 'node:assert/strict';
import { click, invokeIn, pageHas, sleep, text } from '../harness.mjs';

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

// From the sign-in screen: an account with one Zorv that does not speak, its
// Pinata key saved and automatic IPFS backups after each anchor switched on.
export async function accountWithAutoBackups(driver, { user, password, name, pinataJwt }) {
  await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
  assert.equal((await invokeIn(driver, 'create_user_account', { userId: user, password })).success, true);
  const zorv = await invokeIn(driver, 'create_zorv', {
    userId: user, name, genesisPrompt: 'Remembers everything.', aiProvider: 'ollama', aiModel: 'llama3.2',
    voiceModel: 'kokoro:af_heart', ownerPubkey: '', password, encryptGenesis: false, favoriteColor: '#ffaa00',
    generateAvatar: true,
  });
  await invokeIn(driver, 'update_zorv_config', { userId: user, zorvId: zorv.zorv_id, ttsEnabled: false, password });
  const saved = await invokeIn(driver, 'save_api_key', { userId: user, provider: 'pinata_jwt', apiKey: pinataJwt, password });
  assert.notEqual(saved?.success, false, JSON.stringify(saved));
  const auto = await invokeIn(driver, 'update_block_preferences', { userId: user, autoSyncIpfsOnAnchor: true, password });
  assert.equal(auto.auto_sync_ipfs_on_anchor, true, JSON.stringify(auto));
  return zorv;
}
