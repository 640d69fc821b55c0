import { describe, expect, it } from 'vitest';
import type { Zorv } from '../core/zorv';
import { recalledMessage } from './recall';

const zorv = (id: string, name: string): Zorv => ({ zorv_id: id, name, ai_provider: 'ollama', ai_model: 'llama3.2' });
const ZORVS = [zorv('a', 'Ada')];

describe('recalled message', () => {
  it('reads a timestamp in milliseconds, and uses the current time without one', () => {
    const plain = recalledMessage({ success: true, content: 'hi', timestamp: 1700000000000 }, ZORVS[0], 5);
    expect(plain?.content).toBe('hi');
    expect(plain?.timestamp.getTime()).toBe(1700000000000);
    expect(recalledMessage({ success: true, content: 'hi', timestamp: 1700000000 }, ZORVS[0], 5)?.timestamp.getTime()).toBe(1700000000000);
    expect(recalledMessage({ success: true, content: 'hi' }, ZORVS[0], 5)?.timestamp.getTime()).toBe(5);
    expect(recalledMessage({ success: false, content: 'hi' }, ZORVS[0], 5)).toBeNull();
  });
});
