// The wallet screens in the real window with the real backend: the Wallets
// tab's states, the Dashboard's wallet tools and the wallet-connection panel.
// No wallet is paired: this build has no relay project id, so pairing must
// say so instead of reaching for the network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Driver, startDisplay, freshHome, text, pageHas, button, byPlaceholder, click, type, invokeIn, mainLayoutShown, sleep, windowShot,
} from './harness.mjs';

const USER = 'wallet_user';
const PASSWORD = 'wallet pass 42';
const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const visibleTab = `document.querySelector('main section[data-visible=true]')?.dataset.tab`;
const inVisible = (s) => `document.querySelector('main section[data-visible=true]')?.innerText.includes(${text(s)})`;

async function createZorv(driver, name, color) {
  for (let attempt = 0; attempt < 10; attempt++) {
    try {
      return await invokeIn(driver, 'create_zorv', {
        userId: USER, name, genesisPrompt: `${name} keeps the accounts.`, aiProvider: 'ollama', aiModel: 'llama3.2',
        voiceModel: '', ownerPubkey: '', encryptGenesis: false, favoriteColor: color, avatarFile: null,
        generateAvatar: false, avatarStyle: null, password: PASSWORD,
      });
    } catch (error) {
      const wait = /Please wait (\d+) ms/.exec(error.message);
      if (!wait) throw error;
      await sleep(Number(wait[1]) + 100);
    }
  }
  throw new Error('create_zorv kept being refused');
}

test('the Wallets tab and the Dashboard wallet tools without a paired wallet', async () => {
  const x = await startDisplay({ monitors: [[1400, 900]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'wallets' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    const account = await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD });
    assert.equal(account.success, true, JSON.stringify(account));
    await createZorv(driver, 'Vera', '#ffaa00');

    await type(driver, byPlaceholder('Enter your username'), USER);
    await type(driver, byPlaceholder('Enter your master password'), PASSWORD);
    await click(driver, button('Sign In'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });

    // The Dashboard's header: total balance from an empty cache, the scan and transfer tools live.
    await click(driver, tab('Dashboard'));
    await driver.waitFor(`document.querySelector('[data-testid=total-balance-amount]')?.textContent === '0.00000000 BCH'`, { what: 'total balance' });
    const sweepAll = await driver.execute(`return document.evaluate(${text(button('↓ Sweep All'))}, document, null, 9, null).singleNodeValue?.disabled`);
    assert.equal(sweepAll, true, 'nothing to sweep');
    await click(driver, button('Scan Wallet'));
    await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Scan Wallet"]')`, { what: 'scan dialog' });
    await click(driver, `//div[@role="dialog"]//button[normalize-space()="Connect Wallet"]`);
    await driver.waitFor(pageHas('WalletConnect is not configured'), { what: 'the unconfigured pairing refused' });
    await windowShot(driver, x.display, 'wallets-scan-dialog');
    await click(driver, `//div[@role="dialog"]//button[normalize-space()="Cancel"]`);

    // The Wallets tab follows the selection: nothing, then a Zorv without a wallet.
    await click(driver, tab('Wallets'));
    await driver.waitFor(`${visibleTab} === 'economy' && ${inVisible('No Zorv Selected')}`, { what: 'empty Wallets tab' });
    await windowShot(driver, x.display, 'wallets-none-selected');
    await click(driver, rosterCard('Vera'));
    await driver.waitFor(inVisible('No Wallet Configured'), { what: 'no-wallet state' });
    assert.ok(await driver.execute(`return ${inVisible('Vera does not have a wallet configured.')}`));
    await windowShot(driver, x.display, 'wallets-no-wallet');

    // No page-level failure on the way (a refused style sheet or script would blank the page).
    assert.ok(await driver.execute(`return !!document.querySelector('[data-testid=main-layout]')`));
  } finally {
    await driver.close();
    x.stop();
  }
});
