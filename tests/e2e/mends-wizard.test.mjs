import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { ARTIFACTS, Driver, startDisplay, freshHome, listWindows, text, pageHas, button, click, type, invokeIn } from './harness.mjs';

const USER = 'mends_user';
const PASSWORD = 'mends pass 77';
const BLANKS = '        ';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');

const buttonStarting = (label) => `//button[starts-with(normalize-space(), ${text(label)})]`;
const mainLayoutShown = "!!document.querySelector('[data-testid=main-layout]:not(.hidden)')";

// A close-up of one element beside the whole screen, so the picture shows what is judged.
async function closeUp(driver, x, selector, name, margin = 24) {
  const whole = await driver.screenshot(name);
  const rect = await driver.execute(`const r = document.querySelector(${text(selector)}).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);
  const window = listWindows(x.display).find((w) => w.name === 'Zorvs' && w.width > 700) ?? { x: 0, y: 0 };
  const left = Math.max(0, Math.round(window.x + rect.x - margin));
  const top = Math.max(0, Math.round(window.y + rect.y - margin));
  const path = join(ARTIFACTS, `${name}-close.png`);
  execFileSync('convert', [whole, '-crop', `${Math.round(rect.width + 2 * margin)}x${Math.round(rect.height + 2 * margin)}+${left}+${top}`,
    '+repage', '-scale', '300%', path]);
  return path;
}

// Where the knob sits in its track, in page pixels.
const switchGeometry = (driver) => driver.execute(`
  const track = document.querySelector('[data-testid=auto-lock-switch]').getBoundingClientRect();
  const knob = document.querySelector('[data-testid=auto-lock-knob]').getBoundingClientRect();
  const toggle = document.querySelector('[role=switch][aria-label="Auto-Lock"]');
  return { checked: toggle.getAttribute('aria-checked'), track: { left: track.left, right: track.right, top: track.top, bottom: track.bottom },
    knob: { left: knob.left, right: knob.right, top: knob.top, bottom: knob.bottom } };`);

function assertKnob({ track, knob }, side, what) {
  const inside = knob.left >= track.left - 0.5 && knob.right <= track.right + 0.5 && knob.top >= track.top - 0.5 && knob.bottom <= track.bottom + 0.5;
  assert.ok(inside, `${what}: knob inside the track ${JSON.stringify({ track, knob })}`);
  const middle = (track.left + track.right) / 2;
  const knobMiddle = (knob.left + knob.right) / 2;
  assert.ok(side === 'left' ? knobMiddle < middle : knobMiddle > middle, `${what}: knob at the ${side} ${JSON.stringify({ track, knob })}`);
}

test('the wizard refuses a blank password and finishes once; the auto-lock switch reads right both ways', async () => {
  const x = await startDisplay({ monitors: [[1400, 900]] });
  const home = freshHome();
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'mends-wizard' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    await click(driver, button('Create New Account'));
    await driver.waitFor(pageHas('Welcome to Zorvs AI'), { what: 'wizard' });
    await click(driver, buttonStarting('Get Started'));

    // Eight blanks: sign-in and the lock screen would refuse them as empty, so the wizard does now.
    await type(driver, '//input[@id="wizard-username"]', USER);
    await type(driver, '//input[@id="wizard-password"]', BLANKS);
    await type(driver, '//input[@id="wizard-confirm"]', BLANKS);
    await driver.waitFor(pageHas('Password cannot be only spaces'), { what: 'blank password message' });
    assert.equal(await driver.execute(`return document.getElementById('wizard-password').value`), BLANKS);
    assert.ok(await driver.execute(`return ${pageHas('Password strength: Weak')}`), 'blanks score no strength');
    assert.equal(await driver.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Create Account')).disabled`), true);
    await closeUp(driver, x, '.wizard-form', 'mends-wizard-blank-password');

    // A real password goes through; the token is pasted with blanks around it.
    await type(driver, '//input[@id="wizard-password"]', PASSWORD);
    await type(driver, '//input[@id="wizard-confirm"]', PASSWORD);
    assert.equal(await driver.execute(`return ${pageHas('Password cannot be only spaces')}`), false);
    await click(driver, buttonStarting('Create Account'));
    await driver.waitFor(pageHas('AI Provider Setup'), { timeout: 60000, what: 'provider step' });
    await type(driver, '//input[@id="api-key-openai"]', 'sk-mends-openai-0123456789');
    await type(driver, '//input[@id="api-key-anthropic"]', 'sk-ant-mends-0123456789');
    await click(driver, button('Continue →'));
    await driver.waitFor(pageHas('Pinata IPFS Setup'), { what: 'pinning step' });
    await type(driver, '//input[@id="wizard-pinata"]', `  ${PINATA_JWT}  `);
    await driver.waitFor(pageHas('Valid JWT format'), { what: 'token accepted' });
    await click(driver, button('Continue →'));
    await driver.waitFor(pageHas("You're All Set!"), { what: 'completion step' });

    // Three keys take two seconds to save; the button says so and a second press starts nothing.
    await driver.execute(`window.__saves = 0;
      const handler = window.webkit.messageHandlers.zorvs;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        if (JSON.parse(message).cmd === 'save_api_key') window.__saves++;
        return post(message);
      };
      const finish = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Get Started'));
      finish.click(); finish.click(); finish.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
    await driver.waitFor(`[...document.querySelectorAll('button')].some((b) => b.textContent === 'Setting up...' && b.disabled)`,
      { what: 'busy finish button' });
    await driver.screenshot('mends-wizard-finishing');
    await driver.waitFor(mainLayoutShown, { timeout: 60000, what: 'main layout' });
    assert.equal(await driver.execute('return window.__saves'), 3, 'one run saves each key once');
    const configured = await invokeIn(driver, 'get_configured_api_keys', { userId: USER, password: PASSWORD });
    for (const provider of ['openai', 'anthropic', 'pinata_jwt']) {
      assert.ok(configured.providers.includes(provider), `${provider} stored: ${JSON.stringify(configured)}`);
    }
    const saveRefusals = driver.output().split('\n').filter((l) => /Failed to save \w+ API key/.test(l));
    assert.deepEqual(saveRefusals, [], 'no save refused by the rate limit');

    // The Security card's switch: knob left when off, right when on, inside the track both times.
    await click(driver, `//nav[@aria-label="Tabs"]//button[normalize-space()="Settings"]`);
    await driver.waitFor(pageHas('🔐 Security'), { what: 'security card' });
    const header = `//button[@aria-expanded][.//h3[normalize-space()="🔐 Security"]]`;
    await driver.execute(`document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'center' })`);
    await click(driver, header);
    await driver.waitFor(`!!document.querySelector('[data-testid=auto-lock-switch]')`, { what: 'auto-lock switch' });
    await driver.execute(`document.querySelector('[data-testid=auto-lock-switch]').scrollIntoView({ block: 'center' })`);

    const off = await switchGeometry(driver);
    assert.equal(off.checked, 'false');
    assertKnob(off, 'left', 'off');
    await closeUp(driver, x, '[data-testid=auto-lock-switch]', 'mends-autolock-off', 40);

    await click(driver, `//button[@role="switch"][@aria-label="Auto-Lock"]`);
    await driver.waitFor(pageHas('Lock after inactivity:'), { what: 'auto-lock on' });
    // The knob slides over 150 ms; judge where it comes to rest.
    await driver.waitFor(`(() => { const k = document.querySelector('[data-testid=auto-lock-knob]');
      return k.getAnimations().length === 0; })()`, { what: 'knob at rest' });
    const on = await switchGeometry(driver);
    assert.equal(on.checked, 'true');
    assertKnob(on, 'right', 'on');
    await closeUp(driver, x, '[data-testid=auto-lock-switch]', 'mends-autolock-on', 40);
  } catch (error) {
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    throw error;
  } finally {
    await driver.close();
    x.stop();
  }
});
