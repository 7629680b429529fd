// 打开 beside a job's results, in the program's own window at its first size: an output that was
// moved away, and a desktop with nothing to show a folder with, are said beside their entries,
// and every result stays. The capture stays in PIXMARL_SHOT_DIR (default
// /tmp/pixmarl-window-shots) for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import { waitFor, home, reloadWithOutDir, launchWithDriver } from './harness.mjs';
import { shot, shotDir } from './pixels.mjs';

// The result list of the convert view: each entry's name, and the note beside it.
const LIST = `return [...document.querySelectorAll('#view-convert .result-list > *')].map((e) =>
  e.classList.contains('result-item') ? e.querySelector('.fn').textContent : 'note: ' + e.textContent);`;

test('打开 on a moved output or without a file manager says so beside the entry', async (t) => {
  // xdg-open is there, but nothing on this desktop can show a folder: no desktop environment,
  // no file manager, and BROWSER names a program that fails.
  const { app, id, driver } = await launchWithDriver(t, { BROWSER: 'false' });
  mkdirSync(shotDir, { recursive: true });

  const pics = path.join(home, 'pics');
  const out = path.join(home, 'out');
  mkdirSync(pics);
  const sources = ['a', 'b', 'c'].map((n) => path.join(pics, n + '.png'));
  for (const source of sources) execFileSync('convert', ['-size', '20x10', 'xc:blue', source]);
  // The page reads the stored folder when it loads: the program loads it afresh once its web
  // process is gone.
  await reloadWithOutDir(app, driver, out);
  await driver.execute(
    `window.__PIXMARL_DELIVER__('drag-drop', JSON.stringify({ paths: arguments[0] }), '{}');
     document.querySelector('.nav-item[data-view="convert"]').click();
     document.querySelector('#view-convert [data-start]').click();`, [sources]);
  await waitFor('the result', async () => (await driver.execute(LIST)).length === 3);
  assert.deepEqual(await driver.execute(LIST), ['a.jpg', 'b.jpg', 'c.jpg']);

  // a.jpg is moved away: its 打开 says the path is gone, beside it.
  const moved = path.join(home, 'a-moved.jpg');
  renameSync(path.join(out, 'a.jpg'), moved);
  const open = (i) => driver.execute(
    `document.querySelectorAll('#view-convert .result-item .open')[arguments[0]].click();`, [i]);
  await open(0);
  await waitFor('the note beside a.jpg', async () => (await driver.execute(LIST)).length === 4);
  assert.deepEqual(await driver.execute(LIST),
    ['a.jpg', `note: 路径不存在: ${path.join(out, 'a.jpg')}`, 'b.jpg', 'c.jpg']);

  // c.jpg is there, but no folder can be shown.
  await open(2);
  await waitFor('the note beside c.jpg', async () => (await driver.execute(LIST)).length === 5, 60000);
  assert.deepEqual(await driver.execute(LIST), ['a.jpg', `note: 路径不存在: ${path.join(out, 'a.jpg')}`,
    'b.jpg', 'c.jpg', `note: 无法打开文件夹（没有找到文件管理器）: ${out}`]);
  assert.equal(await driver.execute(`return document.querySelector('#view-convert .ok-badge').textContent;`),
    '✓ 完成，共 3 个输出');
  assert.equal(await driver.execute('return [innerWidth, innerHeight].join();'), '960,700');
  await shot(driver, id, 'results-open-notes-960x700.png');
});
