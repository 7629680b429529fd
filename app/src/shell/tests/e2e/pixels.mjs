// Pictures of the program's window and judges of what its controls look like there. The window is
// captured from the X server (what the user sees), never inferred from computed styles: WebKitGTK
// reports the page's colours while it paints native controls in its own.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const run = promisify(execFile);

// ---------- capturing ----------

// Where the tests leave their pictures of the window for a person to look at.
export const shotDir = process.env.PIXMARL_SHOT_DIR || '/tmp/pixmarl-window-shots';

// An RGBA picture: {width, height, data} with 4 bytes per pixel, rows top to bottom.
export class Picture {
  constructor(width, height, data) {
    Object.assign(this, { width, height, data });
  }

  at(x, y) {
    const i = (y * this.width + x) * 4;
    return [this.data[i], this.data[i + 1], this.data[i + 2]];
  }

  // The pixels of a rectangle {x, y, width, height} (clipped to the picture), as [r, g, b] lists.
  pixels(rect) {
    const out = [];
    const x0 = Math.max(0, Math.round(rect.x));
    const y0 = Math.max(0, Math.round(rect.y));
    const x1 = Math.min(this.width, Math.round(rect.x + rect.width));
    const y1 = Math.min(this.height, Math.round(rect.y + rect.height));
    for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) out.push(this.at(x, y));
    return out;
  }
}

// Captures an X window (or 'root') into a PNG file and reads its pixels back.
export async function captureWindow(windowId, pngFile) {
  await run('import', ['-window', windowId, 'PNG32:' + pngFile]);
  return readPicture(pngFile);
}

// A picture of the window into shotDir, once the page has drawn.
export async function shot(driver, id, name) {
  await driver.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  await captureWindow(id, path.join(shotDir, name));
}

// The pixels of a PNG file.
export async function readPicture(pngFile) {
  const png = readFileSync(pngFile);
  const width = png.readUInt32BE(16);   // the IHDR chunk follows the 8-byte signature
  const height = png.readUInt32BE(20);
  const { stdout } = await run('convert', [pngFile, '-depth', '8', 'RGBA:-'],
    { encoding: 'buffer', maxBuffer: width * height * 4 + 1024 });
  if (stdout.length !== width * height * 4) throw new Error('cannot read the pixels of ' + pngFile);
  return new Picture(width, height, stdout);
}

// ---------- colours ----------

// Relative luminance of an sRGB colour (0 black … 1 white).
export function luminance([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// Contrast ratio of two colours (1 … 21); 4.5 is what normal text needs to be read.
export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export function distance(a, b) {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The most frequent colour of a pixel list.
export function mostFrequent(pixels) {
  const counts = new Map();
  let best = null;
  let bestCount = 0;
  for (const p of pixels) {
    const key = (p[0] << 16) | (p[1] << 8) | p[2];
    const n = (counts.get(key) || 0) + 1;
    counts.set(key, n);
    if (n > bestCount) [best, bestCount] = [p, n];
  }
  return best;
}

export const css = (c) => `rgb(${c.join(', ')})`;

// The page's accent colour (#a78bfa).
export const ACCENT = [167, 139, 250];

// ---------- judges ----------
// Each takes the picture and the control's box {x, y, width, height} in window pixels and returns
// a list of faults in words (empty when the control looks right).

const inset = (r, left, top = left, right = left, bottom = top) =>
  ({ x: r.x + left, y: r.y + top, width: r.width - left - right, height: r.height - top - bottom });

// The face of an area (its most frequent colour) and its ink (the pixel that stands out most).
function faceAndInk(pixels) {
  const face = mostFrequent(pixels);
  const ink = pixels.reduce((a, p) => (contrast(p, face) > contrast(a, face) ? p : a), face);
  return { face, ink };
}

// Any control with a text (a button, or the open list of a select): the text can be read on the
// face around it. `textRight` leaves the right end of the box (a select's arrow) out.
export function readableText(picture, box, { textRight = 3 } = {}) {
  const { face, ink } = faceAndInk(picture.pixels(inset(box, 3, 3, textRight, 3)));
  return contrast(ink, face) < 4.5 ? [`its text (${css(ink)} at most) cannot be read on ${css(face)}`] : [];
}

// A field with text (select, number or text input, text area): a dark face, and text that can be
// read on it.
export function darkFaceWithText(picture, box, { textRight = 3 } = {}) {
  const face = mostFrequent(picture.pixels(inset(box, 3, 3, textRight, 3)));
  const faults = luminance(face) > 0.06 ? [`its face ${css(face)} is not dark`] : [];
  return [...faults, ...readableText(picture, box, { textRight })];
}

// A number field: nothing bright at its right end, where a native theme draws spin buttons.
export function noLightSpinButtons(picture, box) {
  const end = picture.pixels({ x: box.x + box.width - 22, y: box.y + 3, width: 19, height: box.height - 6 });
  const face = mostFrequent(picture.pixels(inset(box, 3)));
  const brightest = end.reduce((a, p) => (luminance(p) > luminance(a) ? p : a), face);
  return contrast(brightest, face) > 1.6 ? [`its right end shows ${css(brightest)} on ${css(face)}`] : [];
}

// An unticked tick box or radio button: an outline that stands out from what is around it, and an
// inside that is not filled (dark, and not the accent).
export function unticked(picture, box) {
  const faults = [];
  const inside = mostFrequent(picture.pixels(inset(box, box.width / 2 - 3, box.height / 2 - 3)));
  if (luminance(inside) > 0.06 || distance(inside, ACCENT) < 80) {
    faults.push(`its inside ${css(inside)} looks filled`);
  }
  const around = mostFrequent(picture.pixels({ x: box.x - 6, y: box.y, width: 3, height: box.height }));
  const ring = [];
  const [x0, y0] = [Math.round(box.x), Math.round(box.y)];
  const [x1, y1] = [Math.round(box.x + box.width), Math.round(box.y + box.height)];
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      if (x < x0 + 2 || y < y0 + 2 || x >= x1 - 2 || y >= y1 - 2) ring.push(picture.at(x, y));
    }
  }
  const edge = ring.reduce((a, p) => (contrast(p, around) > contrast(a, around) ? p : a), around);
  if (contrast(edge, around) < 2) faults.push(`its outline ${css(edge)} is lost on ${css(around)}`);
  return faults;
}

// A ticked tick box or radio button: its middle is the accent colour (around a dark tick).
export function ticked(picture, box) {
  const middle = picture.pixels(inset(box, box.width / 2 - 4, box.height / 2 - 4));
  const accentLike = middle.filter((p) => distance(p, ACCENT) < 60).length;
  return accentLike < middle.length / 3 ? [`its middle is not the accent colour`] : [];
}

// Columns of a box that hold ink (a pixel far from the box's background), left to right, as runs
// {from, to, top, bottom} in picture coordinates.
function inkRuns(picture, box) {
  const bg = mostFrequent(picture.pixels(box));
  const x0 = Math.round(box.x);
  const y0 = Math.round(box.y);
  const runs = [];
  let current = null;
  for (let x = x0; x < Math.round(box.x + box.width); x++) {
    let top = null;
    let bottom = null;
    for (let y = y0; y < Math.round(box.y + box.height); y++) {
      if (distance(picture.at(x, y), bg) > 60) {
        if (top === null) top = y;
        bottom = y;
      }
    }
    if (top === null) {
      current = null;
      continue;
    }
    if (!current) runs.push((current = { from: x, to: x, top, bottom }));
    current.to = x;
    current.top = Math.min(current.top, top);
    current.bottom = Math.max(current.bottom, bottom);
  }
  return runs;
}

// A path cut at its start: its ink begins at the left with the three dots of "…", the text follows
// them closely (nothing clipped away in between) and runs to the right end of the box.
export function leadingEllipsis(picture, box) {
  const runs = inkRuns(picture, box);
  if (runs.length < 4) return ['it shows almost no text'];
  const [d1, d2, d3, next] = runs;
  const faults = [];
  // The glyph "…" has a little room of its own before its first dot.
  if (d1.from - box.x > 8) faults.push(`its first ink is ${d1.from - box.x} px from its left edge`);
  const dotHeight = Math.round(box.height / 4);
  const dots = [d1, d2, d3].every((d) => d.to - d.from <= 3 && d.bottom - d.top <= 3 &&
                                          d.top > box.y + dotHeight);
  if (!dots) faults.push('it does not begin with the dots of an ellipsis');
  if (next.from - d3.to > 6) faults.push(`a gap of ${next.from - d3.to} px follows its ellipsis`);
  const last = runs[runs.length - 1];
  if (box.x + box.width - last.to > 4) faults.push('the end of the path is not at its right edge');
  return faults;
}

// A focus ring: the page's outline (2 px of the accent, 2 px outside the box) in the middle of
// every side of a control.
export function focusRing(picture, box) {
  const cx = Math.round(box.x + box.width / 2);
  const cy = Math.round(box.y + box.height / 2);
  const x0 = Math.round(box.x);
  const y0 = Math.round(box.y);
  const x1 = Math.round(box.x + box.width);
  const y1 = Math.round(box.y + box.height);
  const sides = { top: [cx, y0 - 3], bottom: [cx, y1 + 2], left: [x0 - 3, cy], right: [x1 + 2, cy] };
  const faults = [];
  for (const [side, [x, y]] of Object.entries(sides)) {
    const spot = picture.pixels({ x: x - 1, y: y - 1, width: 3, height: 3 });
    if (!spot.some((p) => distance(p, ACCENT) < 60)) faults.push(`no focus ring at its ${side}`);
  }
  return faults;
}
