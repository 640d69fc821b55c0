// Test-only page: the chat screen over a long transcript, for the chat
// benchmark's render figures. Built only with ZORVS_TEST_PAGES=1; nobody is
// signed in, so the screen calls no backend command.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../core/theme/index.css';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { ChatInterface, useChatStore, type ChatMessage } from '../chat';
import { AudioProvider } from '../voice';
import type { Zorv } from '../core/zorv';

const AGENT = {
  zorv_id: 'bench-zorv',
  name: 'Bench',
  ai_model: 'llama3.2',
  ai_provider: 'ollama',
  favorite_color: '#ff9900',
} as unknown as Zorv;
const WORDS = 'the quick brown fox jumps over a lazy dog while the sea keeps its slow time'.split(' ');

function entry(index: number): ChatMessage {
  const words = Array.from({ length: 12 + (index % 30) }, (_, k) => WORDS[(index + k) % WORDS.length]);
  return {
    id: `m${index}`,
    sender: index % 2 === 0 ? 'user' : 'zorv',
    zorvName: AGENT.name,
    content: words.join(' ') + '.',
    timestamp: new Date(1_700_000_000_000 + index * 1000),
    ...(index % 2 === 1 ? { blockNumber: -index } : {}),
  };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
const p95 = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)] ?? 0;

/** Seeds `size` messages, then times appends and keystrokes (each one re-render of the screen). */
async function run(size = 1000, samples = 100) {
  const store = useChatStore.getState();
  store.clearMessages(AGENT.zorv_id);
  flushSync(() => {
    for (let i = 0; i < size; i++) store.addMessage(AGENT.zorv_id, entry(i));
  });
  await new Promise((r) => setTimeout(r, 200));
  const list = document.querySelector('[data-testid=message-list]');
  const shown = list?.querySelectorAll('[data-testid=chat-message]').length ?? 0;

  // The page's clock is coarse (a millisecond): each sample times a batch.
  const BATCH = 10;
  const appends: number[] = [];
  let next = size;
  for (let i = 0; i < samples; i++) {
    const started = performance.now();
    for (let k = 0; k < BATCH; k++) flushSync(() => store.addMessage(AGENT.zorv_id, entry(next++)));
    appends.push((performance.now() - started) / BATCH);
  }

  // A re-render with the transcript unchanged: what each typed character, and
  // each tick of a streamed reply's text, costs.
  const box = document.querySelector<HTMLInputElement>('input[placeholder="Message Bench..."]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  const keystrokes: number[] = [];
  if (box && setValue) {
    let typed = '';
    for (let i = 0; i < samples; i++) {
      const started = performance.now();
      for (let k = 0; k < BATCH; k++) {
        typed += 'x';
        flushSync(() => {
          setValue.call(box, typed);
          box.dispatchEvent(new Event('input', { bubbles: true }));
        });
      }
      keystrokes.push((performance.now() - started) / BATCH);
    }
  }
  return {
    transcript: size,
    final_length: useChatStore.getState().getMessages(AGENT.zorv_id).length,
    rendered: shown,
    append_median_ms: median(appends),
    append_p95_ms: p95(appends),
    rerender_median_ms: median(keystrokes),
    rerender_p95_ms: p95(keystrokes),
    samples,
  };
}

declare global {
  interface Window {
    __chatBench?: { run: typeof run };
  }
}
window.__chatBench = { run };

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ChainStateProvider>
      <AudioProvider>
        <div className="h-screen p-4">
          <ChatInterface selectedZorvs={[AGENT]} />
        </div>
      </AudioProvider>
    </ChainStateProvider>
  </StrictMode>,
);
