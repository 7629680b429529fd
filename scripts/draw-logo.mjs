#!/usr/bin/env node
// Draws Pixmarl's logo: a rounded violet square framing a white picture card
// with a mountain glyph and a sun. Writes the page's logo (frontend/logo.png,
// 256×256) and the desktop icons (app/resources/icons/pixmarl-{16,32,48,128,256}.png),
// all 8-bit RGBA PNGs. Each size is drawn from the shapes themselves with 8×8
// supersampling, so even the 16-pixel window icon stays crisp.
//
//   node scripts/draw-logo.mjs
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

// ---------- shapes, in unit coordinates (0..1, y down) ----------

function inRoundedRect(x, y, x0, y0, x1, y1, r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function inTriangle(x, y, [ax, ay], [bx, by], [cx, cy]) {
  const s1 = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
  const s2 = (cx - bx) * (y - by) - (cy - by) * (x - bx);
  const s3 = (ax - cx) * (y - cy) - (ay - cy) * (x - cx);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const TOP = rgb('#a78bfa');     // the page's accent
const BOTTOM = rgb('#6d5dfc');
const CARD = rgb('#ffffff');
const FAR_PEAK = rgb('#c4b5fd');
const NEAR_PEAK = rgb('#7c5cf5');
const SUN = rgb('#fbbf24');

const CARD_BOX = [0.2, 0.25, 0.8, 0.75];
const NEAR = [[0.27, 0.68], [0.45, 0.42], [0.63, 0.68]];
const FAR = [[0.47, 0.68], [0.61, 0.5], [0.73, 0.68]];

// The colour of one sample point, or null where the icon is transparent.
function sample(x, y) {
  if (!inRoundedRect(x, y, 0.04, 0.04, 0.96, 0.96, 0.22)) return null;
  const [cx0, cy0, cx1, cy1] = CARD_BOX;
  if (inRoundedRect(x, y, cx0, cy0, cx1, cy1, 0.07)) {
    if (inTriangle(x, y, ...NEAR)) return NEAR_PEAK;
    if (inTriangle(x, y, ...FAR)) return FAR_PEAK;
    if ((x - 0.64) ** 2 + (y - 0.37) ** 2 <= 0.055 ** 2) return SUN;
    return CARD;
  }
  const t = Math.min(1, Math.max(0, (x + y) / 2)); // diagonal gradient
  return TOP.map((c, i) => c + (BOTTOM[i] - c) * t);
}

function render(size) {
  const SS = 8;
  const px = Buffer.alloc(size * size * 4);
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const c = sample((i + (sx + 0.5) / SS) / size, (j + (sy + 0.5) / SS) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const o = (j * size + i) * 4;
      if (a > 0) {
        // Colours are averaged over the covered samples only (straight alpha).
        px[o] = Math.round(r / a);
        px[o + 1] = Math.round(g / a);
        px[o + 2] = Math.round(b / a);
        px[o + 3] = Math.round((a * 255) / (SS * SS));
      }
    }
  }
  return px;
}

// ---------- PNG writer (8-bit RGBA, no interlace) ----------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4); // filter 0
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function write(rel, size) {
  const file = join(root, rel);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, encodePng(size, render(size)));
  console.log(`${rel} (${size}×${size})`);
}

write('frontend/logo.png', 256);
for (const size of [16, 32, 48, 128, 256]) write(`app/resources/icons/pixmarl-${size}.png`, size);
