// Minting in the real window: the fake Electrum over TLS with the page's test
// wallet pointed at it, and the creation dialog's road to a minted Zorv.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerFileDialog, button, byPlaceholder, click, pageHas, sleep, text, type } from '../harness.mjs';
import { loopbackCertificate } from '../tls.mjs';
import { FakeElectrum } from './fake_electrum.mjs';

const stepTitle = `document.querySelector('[role=dialog][aria-label="Create New Zorv"] h3')?.textContent`;

async function nextStep(driver, title) {
  await click(driver, button('Next'));
  await driver.waitFor(`${stepTitle} === ${text(title)}`, { what: `step "${title}"` });
}

// A picture for an avatar, a round face on a gradient.
export function avatarPicture(name) {
  const picture = join(mkdtempSync(join(tmpdir(), 'zorvs-pictures-')), `${name}.png`);
  execFileSync('convert', ['-size', '400x400', 'gradient:#113322-#44cc88', '-fill', '#ffdd55', '-draw', 'circle 200,200 200,90', picture]);
  return picture;
}

// Mints a Zorv through the creation dialog, signed by the test wallet `owner`;
// a minted Zorv needs an avatar, chosen in the desktop's file dialog.
export async function mintInCreationDialog(driver, owner, name, { display, picture, connected = async () => {} }) {
  await click(driver, button('+ Create Your First Zorv'));
  await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Create New Zorv"]')`, { what: 'creation dialog' });
  await type(driver, byPlaceholder('e.g., Athena, Hermes, Apollo...'), name);
  await type(driver, `//textarea[@placeholder=${text("Describe your Zorv's purpose, personality, and expertise...")}]`,
    'Keeps the treasury and asks before it spends.');
  await nextStep(driver, 'AI Configuration');
  await nextStep(driver, 'Voice & Blockchain Configuration');
  await click(driver, `//div[@role="dialog"]//button[normalize-space()="Connect Wallet"]`);
  await driver.waitFor(`document.querySelector('[role=dialog] input[readonly]')?.value === ${text(owner.publicKey)}`,
    { what: 'the owner key taken from the wallet' });
  await connected();
  await nextStep(driver, 'Appearance');
  await click(driver, `//button[contains(normalize-space(), 'Upload Avatar Image')]`);
  await answerFileDialog(display, 'Select Avatar Image', picture);
  await driver.waitFor(`!!document.querySelector('[role=dialog][aria-label="Crop Avatar"]')`, { what: 'crop dialog' });
  await sleep(300);
  await click(driver, button('Apply Crop'));
  await driver.waitFor(pageHas('Avatar Selected'), { timeout: 20000, what: 'avatar selected' });
  await nextStep(driver, 'Confirm & Create');
  await click(driver, button('Create & Mint Zorv'));
  await driver.waitFor(pageHas('Zorv Minted!'), { timeout: 90000, what: 'the minted view' });
}

// The fake Electrum over TLS and the page's wallet pointed at it.
export async function walletServices(extra = {}) {
  const certificate = loopbackCertificate();
  const electrum = await new FakeElectrum({ cert: certificate.cert, key: certificate.key }).start();
  const env = { ...certificate.env, ZORVS_BACKEND_ELECTRUM: electrum.tcpAddress, ZORVS_BACKEND_ELECTRUM_CA: certificate.certPath, ...extra };
  const install = (driver, seed) => driver.execute(`const w = window.__zorvsTestWallet;
    w.configure({ electrumServers: [${text(electrum.wssUrl)}], restBroadcastUrl: ${text(electrum.restUrl)} });
    return w.install(${seed});`);
  return { electrum, env, install };
}

