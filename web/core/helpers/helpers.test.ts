import { afterEach, describe, expect, it } from 'vitest';
import { formatBytes, formatBytesCompact, hexToRgb, resolveAvatarSrc } from '.';

describe('hexToRgb', () => {
  it.each([
    ['#00ff88', { r: 0, g: 255, b: 136 }],
    ['00ff88', { r: 0, g: 255, b: 136 }],
    ['#00FF88', { r: 0, g: 255, b: 136 }],
    ['#A78bFa', { r: 167, g: 139, b: 250 }],
  ])('reads %s', (text, rgb) => {
    expect(hexToRgb(text)).toEqual(rgb);
  });

  it.each(['#0f8', '#00ff8880', 'red', '', '#00ff8', '#00ff88 ', '##00ff88', '#gg0000'])('rejects %j', (text) => {
    expect(hexToRgb(text)).toBeNull();
  });
});

describe('byte counts', () => {
  it.each([
    [0, '0 B', '0 B'],
    [512, '512.0 B', '512 B'],
    [1023, '1023.0 B', '1023 B'],
    [1024, '1.0 KB', '1 KB'],
    [1536, '1.5 KB', '2 KB'],
    [1048575, '1024.0 KB', '1024 KB'],
    [1048576, '1.0 MB', '1.0 MB'],
    [1572864, '1.5 MB', '1.5 MB'],
    // An exact half goes up.
    [1280, '1.3 KB', '1 KB'],
    [2560, '2.5 KB', '3 KB'],
    [1310720, '1.3 MB', '1.3 MB'],
    [1073741824, '1.0 GB', '1.0 GB'],
    // The units stop at GB.
    [1024 ** 4, '1024.0 GB', '1024.0 GB'],
  ])('%d bytes', (count, full, compact) => {
    expect(formatBytes(count)).toBe(full);
    expect(formatBytesCompact(count)).toBe(compact);
  });
});

describe('resolveAvatarSrc', () => {
  const agent = { zorv_id: 'z1', name: 'Nova' };

  afterEach(() => {
    delete window.__ZORVS_IPC__;
  });

  it('prefers the URL, then the local file, then the conventional file', () => {
    expect(resolveAvatarSrc({ ...agent, avatar_url: 'https://x/a.png', avatar_local_path: '/p/a.png' }, 'u1', '/data')).toBe(
      'https://x/a.png',
    );
    expect(resolveAvatarSrc({ ...agent, avatar_local_path: '/home/u/a b.png' }, 'u1', '/data')).toBe(
      'asset://localhost/%2Fhome%2Fu%2Fa%20b.png',
    );
    expect(resolveAvatarSrc(agent, 'u1', '/data/')).toBe(
      `asset://localhost/${encodeURIComponent('/data/users/u1/zorvs/Nova_z1/chain/z1_avatar.png')}`,
    );
  });

  it('gives none without a user id, a name, an id or a data root', () => {
    expect(resolveAvatarSrc(agent, null, '/data')).toBeUndefined();
    expect(resolveAvatarSrc({ zorv_id: 'z1', name: '' }, 'u1', '/data')).toBeUndefined();
    expect(resolveAvatarSrc({ name: 'Nova' }, 'u1', '/data')).toBeUndefined();
    expect(resolveAvatarSrc(agent, 'u1', null)).toBeUndefined();
  });
});
