// The page's web process dies: the window does not stay blank, a fresh page comes up in a new web
// process, answers its commands and hears the shell's events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  Driver, launch, inspectorAddress, waitForMainWindow, requestClose, waitFor, x, logFile,
} from './harness.mjs';

// The web processes of the program `pid`.
async function webProcesses(pid) {
  return (await x('ps', '-eo', 'pid=,ppid=,comm=')).split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter(([, ppid, name]) => Number(ppid) === pid && name && name.startsWith('WebKitWebProces'))
    .map(([child]) => Number(child));
}

test('a killed web process: the page comes back and answers again', async (t) => {
  // The program is started here and the driver attached to it, so that a new session can find
  // the same program again after the driver drops the one whose page died.
  const target = await inspectorAddress();
  const app = launch(['--automation'], { WEBKIT_INSPECTOR_SERVER: target });
  t.after(() => app.stop());
  const id = await waitForMainWindow();
  const driver = await Driver.attach(target);
  t.after(() => driver.stop());
  await driver.waitForPage();
  await driver.execute('window.__beforeTheLoss = true;');
  const before = await webProcesses(app.child.pid);
  assert.equal(before.length, 1);
  process.kill(before[0], 'SIGKILL');

  // Within seconds the page answers app_version again through the page API.
  await waitFor('the page to answer again', async () => {
    const answer = await driver.invoke('app_version', {}).catch(async () => {
      await driver.reattach().catch(() => {});
      return null;
    });
    return answer && answer.ok && answer.ok.version === '1.1.0';
  }, 20000);
  // A fresh page in a new process; the program never stopped, and its log says what happened.
  assert.equal(await driver.execute('return window.__beforeTheLoss === undefined;'), true);
  assert.equal((await webProcesses(app.child.pid)).includes(before[0]), false);
  assert.equal(app.child.exitCode, null);
  assert.match(readFileSync(logFile, 'utf8'),
    /\]\[INFO\] the page's web process crashed or was killed; the page is reloaded$/m);

  // The shell's events reach the new page: the close button asks it.
  await requestClose(id);
  await waitFor('the close dialog', async () => driver.execute(
    `return !document.getElementById('closeask-overlay').classList.contains('hidden');`));
});
