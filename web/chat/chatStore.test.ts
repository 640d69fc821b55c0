import { beforeEach, describe, expect, it } from 'vitest';
import { groupKey, useChatStore, type ChatMessage, type UploadedFile } from './chatStore';

const store = () => useChatStore.getState();
const message = (id: string): ChatMessage => ({ id, sender: 'user', content: id, timestamp: new Date(0) });
const file = (name: string, data = name): UploadedFile => ({ name, path: `/tmp/${name}`, type: 'text', data });

beforeEach(() => useChatStore.setState(useChatStore.getInitialState(), true));

describe('useChatStore', () => {
  it('answers empty lists for unused and cleared keys', () => {
    expect(store().getMessages('never')).toEqual([]);
    expect(store().getUploadedFiles('never')).toEqual([]);
    store().addMessage('a', message('1'));
    store().addUploadedFile('a', file('x.txt'));
    store().clearMessages('a');
    store().clearUploadedFiles('a');
    expect(store().getMessages('a')).toEqual([]);
    expect(store().getUploadedFiles('a')).toEqual([]);
    expect('a' in store().messagesByZorv).toBe(false);
  });

  it('keeps one transcript per key, oldest first, and never changes a list in place', () => {
    store().addMessage('a', message('1'));
    const before = store().messagesByZorv;
    const listBefore = before.a;
    store().addMessage('a', message('2'));
    store().addMessage('b', message('3'));
    expect(
      store()
        .getMessages('a')
        .map((m) => m.id),
    ).toEqual(['1', '2']);
    expect(
      store()
        .getMessages('b')
        .map((m) => m.id),
    ).toEqual(['3']);
    expect(store().messagesByZorv).not.toBe(before);
    expect(listBefore.map((m) => m.id)).toEqual(['1']);
  });

  it('removes every attachment of the given name, not only the first', () => {
    store().addUploadedFile('a', file('x.txt', 'one'));
    store().addUploadedFile('a', file('y.txt'));
    store().addUploadedFile('a', file('x.txt', 'two'));
    store().removeUploadedFile('a', 'x.txt');
    expect(
      store()
        .getUploadedFiles('a')
        .map((f) => f.name),
    ).toEqual(['y.txt']);
  });

  it('forgets everything on clearAll', () => {
    store().addMessage('a', message('1'));
    store().addUploadedFile(groupKey(['a', 'b']), file('x.txt'));
    expect(Object.keys(store().uploadedFilesByZorv)).toEqual(['group_a_b']);
    store().clearAll();
    expect(store().messagesByZorv).toEqual({});
    expect(store().uploadedFilesByZorv).toEqual({});
  });
});
