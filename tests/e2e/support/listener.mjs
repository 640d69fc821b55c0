// What the voice walks share: a Zorv named Echo that answers briefly, with the
// visualizer on the given monitor (0: over the chat, 2: its own window), and
// the sign-in again so the page loads it.
import assert from 'node:assert/strict';
import { invokeIn, signInAs } from '../harness.mjs';

export async function echoWithVisualizer(driver, { user, password, model, monitor }) {
  const echo = await invokeIn(driver, 'create_zorv', {
    userId: user, name: 'Echo', genesisPrompt: 'A patient listener who answers briefly.', aiProvider: 'ollama', aiModel: model,
    voiceModel: 'kokoro:af_heart', ownerPubkey: '', password, encryptGenesis: false, favoriteColor: '#33ccff',
    avatarFile: null, generateAvatar: false, avatarStyle: null,
  });
  const zorvId = echo.zorv_id;
  assert.ok(zorvId, JSON.stringify(echo));
  const settings = {
    enabled: true, waveform_style: 4, color_theme: 'zorv-color', gradient_style: 'gradient-dark', sensitivity: 60,
    animation_smoothness: 'medium', audio_offset_ms: 0, frequency_range: 40, output_monitor: monitor,
  };
  const saved = await invokeIn(driver, 'save_visualizer_settings', { userId: user, zorvId, settings: JSON.stringify(settings), password });
  assert.equal(saved.success, true, JSON.stringify(saved));
  await driver.request('POST', driver.s('/refresh'), {});
  await signInAs(driver, user, password);
  return zorvId;
}
