// Draws the emblem, the splash banner, the chain badge and the bundle icons.
// Plain Node (zlib for PNG), so it runs wherever npm does:
//   node scripts/make-images.mjs
// Outputs are committed; run again only when the artwork changes.
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// ---- colours -------------------------------------------------------------
const PURPLE = [167, 139, 250];
const GREEN = [0, 230, 140];
const RED = [255, 51, 102];
const WHITE = [255, 255, 255];

// ---- geometry: signed distances in emblem units (emblem spans -1..1) -------
function segmentDistance(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const lengthSquared = dx * dx + dy * dy;
  if (lengthSquared === 0) return Math.hypot(px - ax, py - ay);
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / lengthSquared));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

function polylineDistance(px, py, points, closed) {
  let best = Infinity;
  const count = closed ? points.length : points.length - 1;
  for (let i = 0; i < count; i++) {
    const [ax, ay] = points[i];
    const [bx, by] = points[(i + 1) % points.length];
    best = Math.min(best, segmentDistance(px, py, ax, ay, bx, by));
  }
  return best;
}

function hexagon(radius, rotation = -Math.PI / 2) {
  return Array.from({ length: 6 }, (_, i) => {
    const angle = rotation + (i * Math.PI) / 3;
    return [radius * Math.cos(angle), radius * Math.sin(angle)];
  });
}

function arc(cx, cy, r, from, to, steps = 24) {
  return Array.from({ length: steps + 1 }, (_, i) => {
    const a = from + ((to - from) * i) / steps;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  });
}

const OUTER_HEX = hexagon(0.9);
const INNER_HEX = hexagon(0.56);
// A stroke across the lower right corner, from inside the inner hexagon out past the outer one.
const SLASH = [
  [0.32, 0.28],
  [0.98, 0.86],
];

/** Coverage (0..1) of each layer of the emblem at (x, y), antialiased over `aa` units. */
function emblemLayers(x, y, aa) {
  const cover = (distance, halfWidth) => Math.max(0, Math.min(1, (halfWidth - distance) / aa + 0.5));
  return [
    { color: PURPLE, alpha: cover(polylineDistance(x, y, OUTER_HEX, true), 0.06) },
    { color: GREEN, alpha: cover(polylineDistance(x, y, INNER_HEX, true), 0.055) },
    { color: RED, alpha: cover(Math.hypot(x, y), 0.16) },
    { color: PURPLE, alpha: cover(polylineDistance(x, y, SLASH, false), 0.05) },
  ];
}

// ---- lettering: "Zorvs" as stroked polylines (x-height letters, cap Z) ----
// Units: letter box height 1 (baseline at y = 1, cap line at y = 0, x-height at 0.42).
const X = 0.42;
const LETTERS = [
  // Z
  {
    width: 0.62,
    strokes: [
      [
        [0, 0],
        [0.62, 0],
        [0, 1],
        [0.62, 1],
      ],
    ],
  },
  // o
  { width: 0.6, strokes: [arc(0.3, X + 0.29, 0.29, 0, Math.PI * 2, 40)] },
  // r
  {
    width: 0.42,
    strokes: [
      [
        [0, X],
        [0, 1],
      ],
      arc(0.3, X + 0.3, 0.3, Math.PI, Math.PI * 1.72, 16),
    ],
  },
  // v
  {
    width: 0.56,
    strokes: [
      [
        [0, X],
        [0.28, 1],
        [0.56, X],
      ],
    ],
  },
  // s: two bowls, the top one turning left, the bottom one turning right
  {
    width: 0.5,
    strokes: [
      [...arc(0.25, X + 0.145, 0.145, -Math.PI / 4, -Math.PI * 1.5, 16), ...arc(0.25, X + 0.435, 0.145, -Math.PI / 2, Math.PI * 0.75, 20)],
    ],
  },
];
const LETTER_GAP = 0.16;

function wordStrokes(originX, originY, scale) {
  const strokes = [];
  let cursor = originX;
  for (const letter of LETTERS) {
    for (const stroke of letter.strokes) {
      strokes.push(stroke.map(([px, py]) => [cursor + px * scale, originY + py * scale]));
    }
    cursor += (letter.width + LETTER_GAP) * scale;
  }
  return { strokes, width: cursor - originX - LETTER_GAP * scale };
}

// ---- raster buffers -----------------------------------------------------
function blend(buffer, index, color, alpha) {
  if (alpha <= 0) return;
  const inverse = 1 - alpha;
  buffer[index] = buffer[index] * inverse + color[0] * alpha;
  buffer[index + 1] = buffer[index + 1] * inverse + color[1] * alpha;
  buffer[index + 2] = buffer[index + 2] * inverse + color[2] * alpha;
  buffer[index + 3] = buffer[index + 3] * inverse + 255 * alpha;
}

/** Square RGBA emblem on transparent ground, `size` pixels, with a margin. */
function renderEmblem(size) {
  const rgba = new Float32Array(size * size * 4);
  const unitsPerPixel = 2.1 / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const x = (px + 0.5) * unitsPerPixel - 1.05;
      const y = (py + 0.5) * unitsPerPixel - 1.05;
      const index = (py * size + px) * 4;
      for (const layer of emblemLayers(x, y, Math.max(unitsPerPixel, 0.004))) blend(rgba, index, layer.color, layer.alpha);
      // blend() accumulates premultiplied colour; PNG wants it straight.
      const alpha = rgba[index + 3] / 255;
      if (alpha > 0) for (let c = 0; c < 3; c++) rgba[index + c] /= alpha;
    }
  }
  return rgba;
}

/** 1024 x 1024 RGB banner: emblem beside the word, soft purple glow, on black. */
function renderBanner(size) {
  const rgb = new Float32Array(size * size * 3);
  const emblemRadius = size * 0.14;
  const letterScale = size * 0.155;
  const gap = size * 0.06;
  const cy = size * 0.5;
  const { width } = wordStrokes(0, 0, letterScale);
  const total = 1.8 * emblemRadius + gap + width;
  const emblemCx = (size - total) / 2 + 0.9 * emblemRadius;
  const wordX = emblemCx + 0.9 * emblemRadius + gap;
  const wordY = cy - 0.5 * letterScale;
  const { strokes: placed } = wordStrokes(wordX, wordY, letterScale);
  const wordHalfWidth = size * 0.016;
  const glowRadius = size * 0.04;
  // Past six glow radii the glow is below one level of 255: skip the distance work there.
  const reach = glowRadius * 6;
  const band = { left: wordX - reach, right: wordX + width + reach, top: wordY - reach, bottom: wordY + letterScale + reach };

  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const x = px + 0.5;
      const y = py + 0.5;
      const index = (py * size + px) * 3;
      const pixel = [0, 0, 0];
      const paint = (color, alpha) => {
        for (let c = 0; c < 3; c++) pixel[c] = pixel[c] * (1 - alpha) + color[c] * alpha;
      };

      // Faint halo behind the whole composition.
      const halo = Math.exp(-(((x - size / 2) / (size * 0.42)) ** 2) - ((y - cy) / (size * 0.2)) ** 2) * 0.1;
      paint(PURPLE, halo);

      let wordDistance = Infinity;
      if (x > band.left && x < band.right && y > band.top && y < band.bottom) {
        for (const stroke of placed) wordDistance = Math.min(wordDistance, polylineDistance(x, y, stroke, false));
      }
      const glow = Math.exp(-Math.max(0, wordDistance - wordHalfWidth) / glowRadius) * 0.45;
      paint(PURPLE, glow);
      paint(PURPLE, Math.max(0, Math.min(1, wordHalfWidth - wordDistance + 0.5)));
      // A lighter core line gives the lettering a lit look.
      paint(WHITE, Math.max(0, Math.min(1, wordHalfWidth * 0.3 - wordDistance + 0.5)) * 0.2);

      const ex = (x - emblemCx) / emblemRadius;
      const ey = (y - cy) / emblemRadius;
      if (Math.abs(ex) < 1.6 && Math.abs(ey) < 1.6) {
        const edge = Math.min(polylineDistance(ex, ey, OUTER_HEX, true), polylineDistance(ex, ey, INNER_HEX, true));
        paint(PURPLE, Math.exp(-Math.max(0, edge - 0.06) / 0.12) * 0.3);
        for (const layer of emblemLayers(ex, ey, 1 / emblemRadius)) paint(layer.color, layer.alpha);
      }

      rgb[index] = pixel[0];
      rgb[index + 1] = pixel[1];
      rgb[index + 2] = pixel[2];
    }
  }
  return rgb;
}

// ---- encoders ------------------------------------------------------------
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** PNG, 8 bits per channel; `channels` 3 (RGB) or 4 (RGBA). */
function encodePng(pixels, width, height, channels) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    for (let i = 0; i < stride; i++) {
      raw[y * (stride + 1) + 1 + i] = Math.max(0, Math.min(255, Math.round(pixels[y * stride + i])));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** ICO holding one 256 x 256 32-bit image stored as PNG. */
function encodeIco(png256) {
  const header = Buffer.alloc(6 + 16);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header[6] = 0; // width 256
  header[7] = 0; // height 256
  header[8] = 0;
  header[9] = 0;
  header.writeUInt16LE(1, 10);
  header.writeUInt16LE(32, 12);
  header.writeUInt32LE(png256.length, 14);
  header.writeUInt32LE(22, 18);
  return Buffer.concat([header, png256]);
}

const BITCOIN_CASH_LOGO = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 788 788" width="788" height="788">
  <circle cx="394" cy="394" r="394" fill="#0AC18E"/>
  <g transform="rotate(-28 394 394)" fill="#FFFFFF">
    <rect x="350" y="146" width="34" height="86" rx="6"/>
    <rect x="420" y="146" width="34" height="86" rx="6"/>
    <rect x="350" y="556" width="34" height="86" rx="6"/>
    <rect x="420" y="556" width="34" height="86" rx="6"/>
    <path fill-rule="evenodd" d="M262 214h206c66 0 112 38 112 98 0 40-22 68-56 80 44 12 72 46 72 92 0 66-52 110-126 110H262v-62h36V276h-36zm106 62v94h92c28 0 46-18 46-47s-18-47-46-47zm0 154v104h104c32 0 52-20 52-52s-20-52-52-52z"/>
  </g>
</svg>
`;

function write(relative, bytes) {
  const path = resolve(webDir, relative);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  console.log(`${relative}: ${bytes.length} bytes`);
}

const emblem256 = encodePng(renderEmblem(256), 256, 256, 4);
write('public/zorvs.ico', encodeIco(emblem256));
write('public/zorvs_banner.png', encodePng(renderBanner(1024), 1024, 1024, 3));
write('public/bitcoin_cash_logo.svg', Buffer.from(BITCOIN_CASH_LOGO));
write('icons/32x32.png', encodePng(renderEmblem(32), 32, 32, 4));
write('icons/128x128.png', encodePng(renderEmblem(128), 128, 128, 4));
write('icons/128x128@2x.png', emblem256);
write('icons/icon.ico', encodeIco(emblem256));
