// The wallet screens in the real window with the real backend: the Wallets
// tab's states, the Dashboard's wallet tools and the wallet-connection panel.
// The first walk pairs no wallet: this build has no relay project id, so
// pairing must say so instead of reaching for the network. The second pairs
// the test-pages build's fake wallet, which really signs, against a fake
// Electrum server that really checks what it is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  Driver, startDisplay, freshHome, text, pageHas, button, buttonStarting, byPlaceholder, click, type, invokeIn, mainLayoutShown, sleep,
  windowShot,
} from './harness.mjs';
import { startFakePinata } from './support/fake_pinata.mjs';
import { addressOfLocking, hash160, fromHex, lockingOfAddress, mintCovenantLocking, toHex } from './support/fake_electrum.mjs';
import { avatarPicture, mintInCreationDialog, walletServices } from './support/minting.mjs';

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
    await driver.waitFor(pageHas('Wallet connection is not set up in this copy of Zorvs'), { what: 'the unconfigured pairing refused' });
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

// ---- the walk with a wallet that signs ----

const OWNER_SEED = 42;
const MINTER = 'mint_user';
const MINTER_PASSWORD = 'mint pass 58';
const visible = '//main//section[@data-visible="true"]';
const cardOf = (name) => `//div[@data-sortable-id][.//h3[normalize-space()=${text(name)}]]`;

// The fake wallet's key (fakeKey in web/wallet/testing): 01 00..00 <seed>.
function fakeSecret(seed) {
  const secret = Buffer.alloc(32);
  secret[0] = 1;
  secret[31] = seed;
  return secret;
}

function wifOf(secret) {
  const payload = Buffer.concat([Buffer.of(0x80), secret, Buffer.of(0x01)]);
  const sha = (b) => createHash('sha256').update(b).digest();
  let n = BigInt('0x' + Buffer.concat([payload, sha(sha(payload)).subarray(0, 4)]).toString('hex'));
  const alphabet = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
  let out = '';
  while (n > 0n) { out = alphabet[Number(n % 58n)] + out; n /= 58n; }
  return out;
}

const p2pkh = (publicKeyHex) => Uint8Array.from([0x76, 0xa9, 0x14, ...hash160(fromHex(publicKeyHex)), 0x88, 0xac]);
const paid = (tx, address) => tx.outputs.filter((o) => toHex(o.locking) === toHex(lockingOfAddress(address))).reduce((s, o) => s + Number(o.value), 0);

test('a wallet that signs: mint, fund, approve, withdraw and sweep against a fake Electrum', async () => {
  // The account keeps a Pinata key, so the mint pins its Zorv's locator.
  const pinata = await startFakePinata('walk-pinning-token');
  const { electrum, env, install } = await walletServices({ ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome(env);
  const picture = avatarPicture('minted');
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'wallets-walk' });
  const shot = (name) => windowShot(driver, x.display, `wallets-walk-${name}`);
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    const account = await invokeIn(driver, 'create_user_account', { userId: MINTER, password: MINTER_PASSWORD });
    assert.equal(account.success, true, JSON.stringify(account));
    const saved = await invokeIn(driver, 'save_api_key', { userId: MINTER, provider: 'pinata_jwt', apiKey: 'walk-pinning-token', password: MINTER_PASSWORD });
    assert.notEqual(saved?.success, false, JSON.stringify(saved));

    // The fake wallet behind the client's seam, and every wallet address of the page on loopback.
    await driver.waitFor('!!window.__zorvsTestWallet', { what: 'the test wallet switch' });
    const owner = await install(driver, OWNER_SEED);
    assert.equal(owner.address, addressOfLocking(p2pkh(owner.publicKey)));
    const shop = addressOfLocking(Uint8Array.from([0x76, 0xa9, 0x14, ...Buffer.alloc(20, 0x5a), 0x88, 0xac]));

    // The owner's wallet holds coins, and the mint covenant of its key one genesis coin.
    electrum.fund(owner.address, 300_000);
    electrum.fund(mintCovenantLocking(owner.publicKey), 1_000);

    await type(driver, byPlaceholder('Enter your username'), MINTER);
    await type(driver, byPlaceholder('Enter your master password'), MINTER_PASSWORD);
    await click(driver, button('Sign In'));
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });

    // ---- the mint, through the creation dialog ----
    await mintInCreationDialog(driver, owner, 'Midas', { display: x.display, picture, connected: () => shot('1-wallet-connected') });
    await shot('2-minted');
    const [mint] = electrum.broadcasts;
    assert.equal(electrum.broadcasts.length, 1);
    assert.equal(mint.via, 'wss', 'the page broadcast the mint itself');
    assert.deepEqual(mint.kinds, [{ kind: 'covenant' }, { kind: 'p2pkh', key: owner.publicKey }]);
    assert.ok(pinata.pins.some((pin) => pin.keyvalues.zorvs_backup === 'locator'), 'the mint pinned the locator of its backups');
    await click(driver, button('Done'));
    await driver.waitFor(`document.querySelector('[data-testid=zorv-count]')?.textContent === '1 of 1 zorvs'`, { timeout: 60000, what: 'the minted Zorv' });

    const [midas] = await invokeIn(driver, 'list_zorvs', { userId: MINTER, password: MINTER_PASSWORD });
    assert.equal(midas.status, 'active', JSON.stringify(midas));
    assert.equal(midas.mint_txid, mint.txid);
    assert.match(midas.wallet_address, /^bitcoincash:p/);
    assert.equal(mint.tx.outputs[0].token.nft.commitment, midas.genesis_block_hash);

    // ---- funded: the card and the Wallets tab show the balance ----
    electrum.fund(midas.wallet_address, 1_000_000);
    await click(driver, `${cardOf('Midas')}//*[@title="Click to flip • Drag to reorder"]`);
    await driver.waitFor(`document.evaluate(${text(cardOf('Midas') + '//*[@data-testid="card-balance"]')}, document, null, 9, null)
      .singleNodeValue?.textContent === '0.01000000 BCH'`, { what: 'the balance on the card' });
    await sleep(800); // the fade between the card's faces
    await shot('3-card-balance');

    // The Zorv proposes a payment; only its owner's approval lets it go.
    const proposal = await invokeIn(driver, 'propose_wallet_transaction', {
      userId: MINTER, zorvId: midas.zorv_id, toAddress: shop, amount: 200_000, memo: 'Ledger books', password: MINTER_PASSWORD,
    });
    assert.equal(proposal.status, 'pending', JSON.stringify(proposal));

    await click(driver, tab('Wallets'));
    await click(driver, rosterCard('Midas'));
    await driver.waitFor(`document.querySelector('[data-testid=wallet-balance]')?.textContent === '0.01000000'`, { what: 'the balance in the Wallets tab' });
    await driver.waitFor(`!!document.querySelector('[data-testid=pending-panel]')?.innerText.includes('1 Pending')`, { what: 'the pending proposal' });
    await click(driver, buttonStarting('📜 Transaction History'));
    await driver.waitFor(`document.querySelectorAll('[data-testid=tx-row]').length === 1`, { what: 'one deposit in the history' });
    await shot('4-wallets-tab');

    // ---- approval through the wallet ----
    await click(driver, button('📱 Approve'));
    await driver.waitFor(`!document.querySelector('[data-testid=pending-panel]')`, { timeout: 60000, what: 'the proposal leaves the pending list' });
    const approval = electrum.broadcasts[1];
    assert.equal(electrum.broadcasts.length, 2);
    assert.deepEqual(approval.kinds.map((k) => k.kind), ['zorv+owner']);
    assert.equal(approval.kinds[0].owner, owner.publicKey);
    assert.equal(paid(approval.tx, shop), 200_000);
    await click(driver, `${visible}//button[normalize-space()="Refresh"]`);
    await driver.waitFor(`document.querySelectorAll('[data-testid=tx-row]').length === 2`, { what: 'the spend in the history' });
    const rows = await driver.execute(`return [...document.querySelectorAll('[data-testid=tx-row]')].map((r) => r.innerText)`);
    // The backend lists newest first and the card reverses what it gets, so the deposit is drawn first.
    assert.match(rows[0], /Received[\s\S]*\+0\.01000000 BCH/, rows[0]);
    const approvalFee = 1_000_000 - approval.tx.outputs.reduce((sum, o) => sum + Number(o.value), 0);
    assert.ok(rows[1].startsWith('🤖 Zorv Spend') && rows[1].includes(`To: ${shop}`) && rows[1].includes('"Ledger books"'), rows[1]);
    assert.ok(rows[1].includes(`-${((200_000 + approvalFee) / 1e8).toFixed(8)} BCH`) && rows[1].includes(`Fee: ${approvalFee} sats`), rows[1]);
    const afterApproval = electrum.balanceOf(midas.wallet_address);
    assert.ok(afterApproval < 800_000 && afterApproval > 790_000, String(afterApproval));
    await driver.waitFor(`document.querySelector('[data-testid=wallet-balance]')?.textContent === ${text((afterApproval / 1e8).toFixed(8))}`,
      { what: 'the balance after the approval' });
    await shot('5-approved');

    // ---- the owner's withdrawal, signed by the wallet ----
    await click(driver, buttonStarting('📤 Send'));
    await type(driver, `${visible}//input[@placeholder="bitcoincash:q..."]`, owner.address);
    await type(driver, `${visible}//input[@placeholder="0.00000000"]`, '0.001');
    await click(driver, button('📤 Sign with Wallet'));
    await driver.waitFor(pageHas('Transaction sent via WalletConnect! TXID:'), { timeout: 60000, what: 'the withdrawal sent' });
    const withdrawal = electrum.broadcasts[2];
    assert.deepEqual(withdrawal.kinds.map((k) => k.kind), ['owner']);
    assert.equal(paid(withdrawal.tx, owner.address), 100_000);
    assert.ok(await driver.execute(`return document.body.innerText.includes(${text(withdrawal.txid)})`));
    await shot('6-withdrawn');
    const afterWithdrawal = electrum.balanceOf(midas.wallet_address);
    await driver.waitFor(`document.querySelector('[data-testid=wallet-balance]')?.textContent === ${text((afterWithdrawal / 1e8).toFixed(8))}`,
      { timeout: 20000, what: 'the balance after the withdrawal' });

    // ---- the owner key stored, then Sweep All on the Dashboard ----
    await click(driver, tab('Dashboard'));
    await click(driver, `${cardOf('Midas')}//button[starts-with(normalize-space(), "🔑")]`);
    await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Wallet Security"]')`, { what: 'the owner-key dialog' });
    await click(driver, `//div[@role="dialog"]//button[normalize-space()="WIF Key"]`);
    await type(driver, '//input[@aria-label="WIF key"]', wifOf(fakeSecret(OWNER_SEED)));
    await click(driver, `//div[@role="dialog"]//button[normalize-space()="Save"]`);
    await driver.waitFor(pageHas('✓ Key stored for this address'), { timeout: 20000, what: 'the owner key stored' });
    await shot('7-owner-key');
    await click(driver, `//div[@role="dialog"]//button[normalize-space()="Close"]`);

    await driver.waitFor(`document.querySelector('[data-testid=total-balance-amount]')?.textContent === ${text(`${(afterWithdrawal / 1e8).toFixed(8)} BCH`)}`,
      { what: 'the total balance' });
    await click(driver, button('↓ Sweep All'));
    await type(driver, '//input[@aria-label="Sweep all to address"]', owner.address);
    await click(driver, '//button[@aria-label="Confirm sweep all"]');
    await driver.waitFor(pageHas('from 1 zorvs'), { timeout: 60000, what: 'the sweep message' });
    const sweep = electrum.broadcasts[3];
    assert.equal(electrum.broadcasts.length, 4);
    assert.equal(sweep.via, 'tcp', 'the backend broadcast the sweep');
    assert.deepEqual(sweep.kinds.map((k) => k.kind), sweep.tx.inputs.map(() => 'owner'));
    assert.equal(sweep.tx.outputs.length, 1);
    const swept = paid(sweep.tx, owner.address);
    assert.ok(swept > afterWithdrawal - 2_000 && swept < afterWithdrawal, `${swept} of ${afterWithdrawal}`);
    assert.ok(await driver.execute(`return document.body.innerText.includes(${text(`✓ Swept ${(swept / 1e8).toFixed(8)} BCH from 1 zorvs`)})`));
    assert.equal(electrum.balanceOf(midas.wallet_address), 0);
    await driver.waitFor(`document.querySelector('[data-testid=total-balance-amount]')?.textContent === '0.00000000 BCH'`, { what: 'nothing left' });
    await shot('8-swept');

    assert.deepEqual(electrum.refusals, [], 'the network refused nothing');
    assert.equal(electrum.restPushes, 0, 'no fallback to the explorer');
  } finally {
    await driver.close();
    x.stop();
    await electrum.stop();
    pinata.close();
  }
});
