import { describe, expect, it } from 'vitest';
import type { UploadedFile } from './chatStore';
import { attachmentNote, bytesToBase64, imageQuestion, joinDescriptions, messageWithDocuments, uploadedFileOf } from './attachments';

const bytes = (text: string) => new TextEncoder().encode(text);
const file = (name: string, type: UploadedFile['type'], data = 'd'): UploadedFile => ({ name, path: `/f/${name}`, type, data });

describe('attachments', () => {
  it('types a file by its extension', () => {
    const cases: [string, Partial<UploadedFile>][] = [
      ['/p/Photo.PNG', { name: 'Photo.PNG', type: 'image', data: 'data:image/png;base64,aGk=' }],
      ['C:\\docs\\notes.md', { name: 'notes.md', type: 'text', data: 'hi' }],
      ['/home/ada/plan.md', { name: 'plan.md', type: 'text' }],
      ['plain.txt', { name: 'plain.txt', type: 'text' }],
      ['/p/paper.pdf', { type: 'pdf', data: 'aGk=' }],
      ['/p/tool.exe', { type: 'binary', data: 'aGk=' }],
      ['/p/', { name: 'file', type: 'binary' }],
    ];
    for (const [path, expected] of cases) expect(uploadedFileOf(path, bytes('hi')), path).toMatchObject(expected);
  });

  it('encodes large files in slices', () => {
    const big = new Uint8Array(20_000).map((_, i) => i % 256);
    expect(atob(bytesToBase64(big)).length).toBe(20_000);
  });

  it('notes and appends the attachments', () => {
    const img = file('a.png', 'image');
    const txt = file('n.txt', 'text', 'hello');
    const pdf = file('p.pdf', 'pdf', 'QUJD');
    expect(attachmentNote([img, img, txt, pdf])).toBe('\n[2 image(s) and 2 document(s) attached]');
    expect(attachmentNote([img])).toBe('\n[1 image(s) attached]');
    expect(attachmentNote([pdf])).toBe('\n[1 document(s) attached]');
    expect(messageWithDocuments('Read', [pdf, img, txt])).toBe(
      'Read\n\n[Attached file: n.txt]\nhello\n\n[Attached PDF: p.pdf]\n<pdf_base64 filename="p.pdf">QUJD</pdf_base64>',
    );
    expect([imageQuestion('', 1, 1), imageQuestion('', 2, 3), imageQuestion('what?', 1, 2)]).toEqual([
      'Please describe this image.',
      'Please describe image 2 of 3.',
      'what?',
    ]);
    expect(joinDescriptions(['one'])).toBe('one');
    expect(joinDescriptions(['one', 'two'])).toBe('**Image 1:**\none\n\n**Image 2:**\ntwo');
  });
});
