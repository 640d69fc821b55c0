import { describe, expect, it } from 'vitest';
import { cleanResponseText, findImages, speechText, splitLinks } from './responseText';

describe('cleanResponseText', () => {
  it('drops thinking spans and keeps what follows the first marker', () => {
    const cases: [string, string][] = [
      ['[Thinking: weigh\nit up] Hello there', 'Hello there'],
      ['[THINKING: a] one [thinking: b]two', 'one two'],
      ["I will greet. *Let's do this.* Hi Ada!", 'Hi Ada!'],
      ["plan first *LET'S ROLL* go", 'go'],
      // The list order decides, not the position in the text.
      ["*Response:* a *Let's do this* b", 'b'],
      ['Sure. My response: fine', 'fine'],
      ['no marker here', 'no marker here'],
    ];
    for (const [raw, clean] of cases) expect(cleanResponseText(raw), raw).toBe(clean);
  });

  it('skips a planning preamble up to the first line that reads as the reply', () => {
    const raw = [
      'My plan:',
      '1. **Greet**',
      '- be warm',
      '*refining the tone*',
      'I should say hello and I will be brief',
      'Okay, here goes.',
      'Hello Ada, good to see you again today.',
    ].join('\n');
    expect(cleanResponseText(raw)).toBe('Okay, here goes.\nHello Ada, good to see you again today.');
    expect(cleanResponseText('Plan: short\nstill short')).toBe('Plan: short\nstill short');
  });

  it('removes images and their leftovers and collapses blank lines', () => {
    const raw = 'Look ![cat](https://x.io/cat.png) here\n\n\n\nsee https://x.io/dog.JPG and /tmp/out/pic.webp\nkeep https://x.io/page ()';
    expect(cleanResponseText(raw)).toBe('Look  here\n\nsee  and \nkeep https://x.io/page');
  });
});

describe('findImages', () => {
  it('finds web images first, then local paths, in order', () => {
    const text =
      'C:\\img\\a.png then https://h.io/b.gif?x=1 and /home/u/c.jpeg, https://h.io/page, ' +
      'https://acct.blob.core.windows.net/private/img?sig=1 and https://h.io/path/d.webp';
    expect(findImages(text)).toEqual({
      web: ['https://h.io/b.gif?x=1', 'https://acct.blob.core.windows.net/private/img?sig=1', 'https://h.io/path/d.webp'],
      local: ['C:\\img\\a.png', '/home/u/c.jpeg'],
    });
  });
});

describe('speechText', () => {
  it('reads markup as plain words and shortens long identifiers', () => {
    const hex = 'a'.repeat(8) + '0123456789' + 'b'.repeat(8);
    const address = 'bitcoincash:qq' + '1'.repeat(10) + 'zzzzzzzzzz';
    const cases: [string, string][] = [
      ['Run ```\ncode\n``` now `x` ok', 'Run now ok'],
      ['***big*** **bold** __under__ *soft* end', 'big bold under soft, end'],
      [`tx ${hex} done`, `tx aaaaaaaa...bbbbbbbb done`],
      [`pay ${address}`, 'pay bitcoincash:qq111111...zzzzzzzz'],
      ['pay bitcoincash:qshort', 'pay bitcoincash:qshort'],
      ['  a \n\n b\t c ', 'a b c'],
    ];
    for (const [raw, spoken] of cases) expect(speechText(raw), raw).toBe(spoken);
  });

  it('cuts a long text back to its last space within the limit', () => {
    expect(speechText('one two three', 9)).toBe('one two');
    expect(speechText('x'.repeat(4100))).toHaveLength(4000);
  });
});

describe('splitLinks', () => {
  it('stops an address at white space or a closing parenthesis', () => {
    expect(splitLinks('see (https://a.io/x) or http://b.io end')).toEqual([
      { text: 'see (' },
      { text: 'https://a.io/x', href: 'https://a.io/x' },
      { text: ') or ' },
      { text: 'http://b.io', href: 'http://b.io' },
      { text: ' end' },
    ]);
  });
});
