// The page's controls as the program's own window draws them: every view is opened, the window is
// captured from the X server, and each control is judged by its pixels. The captures stay in
// PIXMARL_SHOT_DIR (default /tmp/pixmarl-window-shots) for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  Driver, waitForMainWindow, requestClose, waitFor, x, reloadWithOutDir, launchWithDriver
} from './harness.mjs';
import {
  captureWindow, darkFaceWithText, noLightSpinButtons, unticked, ticked, readableText,
  leadingEllipsis, distance, shotDir,
} from './pixels.mjs';

const longFolder = '/home/user/' + 'a-rather-long-folder-name/'.repeat(8) + 'final-folder';

// Each kind of control, where it is found and how it must look.
const CONTROLS = [
  { kind: 'select', selector: 'select', judge: (p, b) => darkFaceWithText(p, b, { textRight: 30 }) },
  {
    kind: 'number field', selector: 'input[type=number]',
    judge: (p, b) => [...darkFaceWithText(p, b, { textRight: 24 }), ...noLightSpinButtons(p, b)],
  },
  { kind: 'text field', selector: 'input[type=text]:not(:placeholder-shown)', judge: darkFaceWithText },
  { kind: 'text area', selector: 'textarea', judge: darkFaceWithText },
  { kind: 'unticked tick box', selector: 'input[type=checkbox]:not(:checked)', judge: unticked },
  { kind: 'ticked tick box', selector: 'input[type=checkbox]:checked', judge: ticked },
  { kind: 'unticked radio button', selector: 'input[type=radio]:not(:checked)', judge: unticked },
  { kind: 'ticked radio button', selector: 'input[type=radio]:checked', judge: ticked },
  { kind: 'button', selector: 'button', withText: true, judge: readableText },
  { kind: 'output folder', selector: '[data-outdir] .path', judge: leadingEllipsis },
];

// The boxes of the visible controls inside `scope`, each with `inView` when it lies wholly in the
// window. Runs in the page.
const FIND_CONTROLS = `
  const [scope, kinds] = arguments;
  const found = [];
  kinds.forEach(({ selector, withText }, kind) => {
    document.querySelectorAll(scope + ' ' + selector).forEach((el, index) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return;
      if (withText && el.textContent.trim() === '') return;
      const inView = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      const named = el.closest('label') || el;
      found.push({ kind, index, label: el.id || named.textContent.trim().slice(0, 16) || selector,
                   box: { x: r.left, y: r.top, width: r.width, height: r.height }, inView });
    });
  });
  return found;`;

// Waits until the page has drawn a frame after the last change.
const FRAME = `const done = arguments[arguments.length - 1];
               requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`;

// Captures the window once its picture has settled (two captures in a row the same).
async function settledCapture(driver, windowId, file) {
  await driver.executeAsync(FRAME);
  let last = await captureWindow(windowId, file);
  return waitFor('the window to settle', async () => {
    const next = await captureWindow(windowId, file);
    const same = next.data.equals(last.data);
    last = next;
    return same && next;
  }, 10000);
}

// Captures `scope` at the top and, when it scrolls, at the bottom of the work area, and judges
// every control in the capture where it is wholly visible. Returns the faults and the kinds seen.
async function judgeControls(driver, windowId, name, scope) {
  const faults = [];
  const seen = new Set();
  const judged = new Set();
  const kinds = CONTROLS.map(({ selector, withText }) => ({ selector, withText: !!withText }));
  const scrolls = await driver.execute(
    `const w = document.querySelector('.work'); return w.scrollHeight > w.clientHeight ? [0, 1e6] : [0];`);
  for (const [i, top] of scrolls.entries()) {
    await driver.execute(`document.querySelector('.work').scrollTop = arguments[0];`, [top]);
    const picture = await settledCapture(driver, windowId, path.join(shotDir, `${name}-${i + 1}.png`));
    const size = await driver.execute('return [innerWidth, innerHeight, devicePixelRatio];');
    assert.deepEqual(size, [picture.width, picture.height, 1], 'the page fills the window');
    for (const c of await driver.execute(FIND_CONTROLS, [scope, kinds])) {
      const key = `${c.kind}/${c.index}`;
      seen.add(key);
      if (!c.inView || judged.has(key)) continue;
      judged.add(key);
      const { kind, judge } = CONTROLS[c.kind];
      for (const fault of judge(picture, c.box)) faults.push(`${name}: ${kind} "${c.label}": ${fault}`);
    }
  }
  for (const key of seen) if (!judged.has(key)) faults.push(`${name}: ${key} never wholly in view`);
  return { faults, kinds: new Set([...judged].map((k) => CONTROLS[Number(k.split('/')[0])].kind)) };
}

test('every view: selects, fields, tick boxes, radio buttons, buttons and paths are readable', async (t) => {
  mkdirSync(shotDir, { recursive: true });
  const { app, id, driver } = await launchWithDriver(t);
  // A stored output folder too long for its line (read when the page loads: the program loads it
  // afresh once its web process is gone), and some text where a field has only a hint.
  await reloadWithOutDir(app, driver, longFolder);
  await driver.execute(`document.getElementById('qr-texts').value = 'https://example.com/a\\n第二行';`);
  // The pointer leaves the window, so that no control is drawn hovered.
  await x('xdotool', 'mousemove', '1279', '799');

  const faults = [];
  const kinds = new Set();
  const views = await driver.execute(
    `return [...document.querySelectorAll('.nav-item')].map((e) => e.dataset.view);`);
  for (const view of views) {
    await driver.execute(`document.querySelector('.nav-item[data-view="' + arguments[0] + '"]').click();`, [view]);
    const result = await judgeControls(driver, id, view, `#view-${view}`);
    faults.push(...result.faults);
    result.kinds.forEach((k) => kinds.add(k));
  }

  // The close dialog, opened as the close button opens it.
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
  const dialog = await judgeControls(driver, id, 'close-dialog', '#closeask-overlay');
  faults.push(...dialog.faults);
  dialog.kinds.forEach((k) => kinds.add(k));

  assert.deepEqual(faults, []);
  assert.deepEqual([...kinds].sort(), CONTROLS.map((c) => c.kind).sort(), 'every kind was judged');
});

test('the open list of a select can be read', async (t) => {
  mkdirSync(shotDir, { recursive: true });
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const id = await waitForMainWindow();
  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').click();`);
  const box = await driver.execute(
    `const r = document.getElementById('cv-format').getBoundingClientRect();
     return { x: r.left, y: r.top, width: r.width, height: r.height };`);
  const where = await x('xwininfo', '-id', id);
  const origin = {
    x: Number(where.match(/Absolute upper-left X:\s+(-?\d+)/)[1]),
    y: Number(where.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]),
  };
  // Just under the select, where its list opens.
  const below = { x: origin.x + box.x + 4, y: origin.y + box.y + box.height + 4, width: box.width - 8, height: 36 };
  const file = path.join(shotDir, 'select-list.png');
  await x('xdotool', 'mousemove', '1279', '799');
  const closed = (await settledCapture(driver, 'root', file)).pixels(below);

  await x('xdotool', 'mousemove', String(Math.round(origin.x + box.x + 20)),
          String(Math.round(origin.y + box.y + box.height / 2)));
  await x('xdotool', 'click', '1');
  const open = await waitFor('the list to open', async () => {
    const picture = await captureWindow('root', file);
    const now = picture.pixels(below);
    const changed = now.filter((p, i) => distance(p, closed[i]) > 40).length > now.length / 2;
    return changed && picture;
  }, 20000);
  await x('xdotool', 'key', 'Escape');
  assert.deepEqual(readableText(open, below), []);
});
