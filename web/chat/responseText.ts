// Text clean-up shared by what a chat screen shows and what it speaks.

const IMAGE_EXTENSIONS = '(?:png|jpe?g|gif|webp)';
// Image generators hand out links to cloud blob storage without an extension.
const BLOB_HOST = /^https?:\/\/[^/\s]+\.blob\.core\.windows\.net\//i;
const WEB_ADDRESS = /https?:\/\/[^\s)]+/g;
const WEB_IMAGE_END = new RegExp(`\\.${IMAGE_EXTENSIONS}(?:[?#][^\\s)]*)?$`, 'i');
// A drive letter path, or an absolute path that is not the tail of an address.
const LOCAL_IMAGE = new RegExp(`(?:\\b[A-Za-z]:[\\\\/]|(?<![\\w:/.~-])/)[^\\s"'<>()\\[\\]]*\\.${IMAGE_EXTENSIONS}\\b`, 'gi');

const REPLY_MARKERS = [
  "*Let's do this.*",
  "*Let's do this*",
  "*Let's roll.*",
  "*Let's roll*",
  "*Here's my response:*",
  "*Here's my response*",
  '*Response:*',
  '*Responding now:*',
  '*Final response:*',
  'my response:',
];

const PLAN_OPENINGS = ['my plan:', 'my thought process', 'plan:'];
const PLAN_LINE_PREFIXES = ['my plan:', 'my thought', 'plan:', '*self-correction', '*refining', '*let', '**key response'];
const INTENT_WORDS = ['should', 'will ', 'need to'];
const REPLY_OPENERS = ['whoa', 'okay', 'hey', 'so,', 'oh', 'hmm', 'well', 'alright'];

function isWebImage(address: string): boolean {
  return WEB_IMAGE_END.test(address) || BLOB_HOST.test(address);
}

export interface FoundImages {
  web: string[];
  local: string[];
}

/** Image addresses and local image paths in a text, each in order of appearance. */
export function findImages(text: string): FoundImages {
  const web = [...new Set((text.match(WEB_ADDRESS) ?? []).filter(isWebImage))];
  const local = [...new Set(text.match(LOCAL_IMAGE) ?? [])];
  return { web, local };
}

/** Where a model's planning preamble ends: the first line that reads like the reply itself. */
function replyStartLine(lines: string[]): number {
  for (let index = 0; index < lines.length; index++) {
    const line = lines[index].trim().toLowerCase();
    if (PLAN_LINE_PREFIXES.some((prefix) => line.startsWith(prefix))) continue;
    if (/^\d+\.\s*\*\*/.test(line) || line.startsWith('- ')) continue;
    if (line.startsWith('*') && line.endsWith('*')) continue;
    const substantial = line.length > 20 && !INTENT_WORDS.some((word) => line.includes(word));
    if (substantial || REPLY_OPENERS.some((opener) => line.startsWith(opener))) return index;
  }
  return -1;
}

/** The part of a model's reply meant for the reader, without its reasoning or images. */
export function cleanResponseText(raw: string): string {
  let text = (raw ?? '').replace(/\[Thinking:[\s\S]*?\]/gi, '');

  const lower = text.toLowerCase();
  for (const marker of REPLY_MARKERS) {
    const at = lower.indexOf(marker.toLowerCase());
    if (at >= 0) {
      text = text.slice(at + marker.length).trim();
      break;
    }
  }

  const trimmed = text.trim();
  if (PLAN_OPENINGS.some((opening) => trimmed.toLowerCase().startsWith(opening))) {
    const lines = trimmed.split('\n');
    const start = replyStartLine(lines);
    if (start > 0) text = lines.slice(start).join('\n').trim();
  }

  text = text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(WEB_ADDRESS, (address) => (isWebImage(address) ? '' : address))
    .replace(LOCAL_IMAGE, '')
    .replace(/!\[[^\]]*\]/g, '')
    .replace(/\(\s*\)/g, '')
    .replace(/\n[ \t]*\n(?:[ \t]*\n)+/g, '\n\n');
  return text.trim();
}

export const SPEECH_TEXT_LIMIT = 4000;

/** Code left out and emphasis unwrapped; text between single asterisks is followed by a spoken pause. */
export function withoutMarkup(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, '')
    .replace(/`[^`]*`/g, '')
    .replace(/\*\*\*([^*]+)\*\*\*/g, '$1')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/__([^_]+)__/g, '$1')
    .replace(/\*([^*]+)\*/g, '$1,');
}

/** Runs of 20 or more hex digits cut to their first and last 8, so that a voice does not read them out. */
export const shortenHex = (text: string) => text.replace(/\b[0-9a-fA-F]{20,}\b/g, (hex) => `${hex.slice(0, 8)}...${hex.slice(-8)}`);

/** Cash addresses longer than 20 characters after the prefix cut the same way; the prefix stays as written. */
export const shortenCashAddresses = (text: string) =>
  text.replace(
    /(bitcoincash):([a-z0-9]{21,})/gi,
    (_whole, prefix: string, rest: string) => `${prefix}:${rest.slice(0, 8)}...${rest.slice(-8)}`,
  );

export const collapseBlanks = (text: string) => text.replace(/\s+/g, ' ').trim();

/** What a longer text keeps when it holds no blank to cut back to. */
export type UnbrokenText = 'keep-cut' | 'drop';

/** A text cut to `limit` characters and then back to its last blank within them. */
export function cutAtBlank(text: string, limit: number, unbroken: UnbrokenText): string {
  if (text.length <= limit) return text;
  const cut = text.slice(0, limit);
  const lastBlank = cut.lastIndexOf(' ');
  if (lastBlank >= 0) return cut.slice(0, lastBlank);
  return unbroken === 'keep-cut' ? cut : '';
}

/** A reply as it is read aloud: no code, no markup, long identifiers shortened. */
export function speechText(text: string, limit = SPEECH_TEXT_LIMIT): string {
  return cutAtBlank(collapseBlanks(shortenCashAddresses(shortenHex(withoutMarkup(text)))), limit, 'keep-cut');
}

export interface TextPart {
  text: string;
  /** Set when the part is a web address. */
  href?: string;
}

/** A text cut into plain runs and web addresses, for drawing the addresses as links. */
export function splitLinks(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let last = 0;
  for (const match of text.matchAll(WEB_ADDRESS)) {
    const at = match.index ?? 0;
    if (at > last) parts.push({ text: text.slice(last, at) });
    parts.push({ text: match[0], href: match[0] });
    last = at + match[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last) });
  return parts;
}

/** A text cut to `max` characters plus "..." when longer. */
export function shorten(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}...` : text;
}
