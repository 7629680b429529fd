// Files dropped on the window reach the page as "drag-drop" {paths}, while the page keeps the
// browser's own drop handling off (so the window never shows a dropped file instead of the page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { Driver, sleep, x, home, waitFor } from './harness.mjs';

test('dropped files arrive as drag-drop and enter the file list', async (t) => {
  const driver = await Driver.start();
  t.after(() => driver.stop());
  const image = path.join(home, 'dropped.png');
  execFileSync('convert', ['-size', '12x10', 'xc:red', image]);
  const other = path.join(home, 'notes 图.txt');
  execFileSync('touch', [other]);

  await driver.execute(`document.querySelector('.nav-item[data-view="convert"]').click();`);
  await driver.record(['drag-drop']);
  // The source window sits at 1100,600; the page's file panel is at the window's left.
  const source = spawn(process.env.PIXMARL_DRAG_SOURCE, [image, other], { stdio: 'ignore' });
  t.after(() => source.kill());
  await waitFor('the drag source', async () =>
    (await x('xdotool', 'search', '--name', '^drag source$').catch(() => '')).trim());
  await x('xdotool', 'mousemove', '1150', '630');
  await x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 20; i++) {
    await x('xdotool', 'mousemove', String(1150 - i * 40), String(630 - i * 15));
    await sleep(50);
  }
  await sleep(300);
  await x('xdotool', 'mouseup', '1');

  await waitFor('drag-drop', async () => (await driver.recorded()).length > 0);
  assert.deepEqual(await driver.recorded(),
    [{ name: 'drag-drop', payload: { paths: [image, other] } }]);
  // The page keeps the image (not the text file) and stays where it is.
  await waitFor('the file in the list', async () =>
    driver.execute(`return document.querySelector('#view-convert [data-files]').textContent
                      .includes('dropped.png');`));
  assert.equal(await driver.execute('return location.href;'), 'pixmarl://app/index.html');
  assert.equal(await driver.execute(`return document.querySelector('#view-convert [data-files]')
                                       .textContent.includes('notes');`), false);
});
