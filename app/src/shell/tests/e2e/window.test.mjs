// The program as a user starts it: its window, its single instance, its log file, its exit codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import {
  launch, exitWithin, waitForMainWindow, mainWindows, requestClose, waitFor, x, configDir,
  logFile, startTrayer, waitForTrayIcon, stopChild,
} from './harness.mjs';

// A warning or error line of the log, as the program prints it.
const warning = /\]\[(WARN|ERROR)\] /;

test('one window "main" of 960×700 that cannot be made smaller than 880×620', async (t) => {
  const app = launch();
  t.after(() => app.stop());
  const id = await waitForMainWindow();
  const info = await x('xwininfo', '-id', id);
  assert.match(info, /Width: 960\n/);
  assert.match(info, /Height: 700\n/);
  const props = await x('xprop', '-id', id, 'WM_NAME', '_NET_WM_NAME', 'WM_NORMAL_HINTS',
                        '_NET_WM_ICON', 'WM_WINDOW_ROLE');
  assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "Toolvane Pixmarl"/);
  assert.match(props, /program specified minimum size: 880 by 620/);
  assert.doesNotMatch(props, /maximum size/);
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) = \s*Icon \(16 x 16\)/);
  assert.match(props, /WM_WINDOW_ROLE\(STRING\) = "main"/);
});

test('a second launch ends with 0 and brings back the running window', async (t) => {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'close-behavior.json'), '{"action":"tray"}');
  const trayer = startTrayer();
  t.after(() => stopChild(trayer));
  const first = launch();
  t.after(() => first.stop());
  const id = await waitForMainWindow();
  // Closing in the behaviour tray only hides the window (to the tray it has).
  await waitForTrayIcon();
  await requestClose(id);
  await waitFor('the window to hide', async () => (await mainWindows()).length === 0);

  const second = launch(['/some/image.png']);
  assert.equal(await exitWithin(second, 45000), 0);
  // It leaves the session bus as it should: GLib has nothing to warn about.
  assert.doesNotMatch(second.output(), warning);
  await waitFor('the window to come back', async () => (await mainWindows()).length === 1);
  assert.deepEqual(await mainWindows({ visibleOnly: false }), [id]);
  assert.equal(first.child.exitCode, null);
});

// A start that meets the running instance as it goes away (killed, or exiting) without answering
// becomes the running instance itself, whether the instance leaves at the first question or after
// it has answered that one and is asked to show its window.
for (const [answered, when] of [[0, 'at the first call'], [1, 'when asked to show its window']]) {
  test(`a start meeting an instance that leaves ${when} becomes the running instance`, async (t) => {
    const instance = spawn(process.env.PIXMARL_VANISHING_INSTANCE, [String(answered)],
                           { stdio: ['ignore', 'pipe', 'inherit'] });
    t.after(() => stopChild(instance));
    let said = '';
    instance.stdout.on('data', (d) => (said += d));
    await waitFor('the instance to hold the name', async () => said.includes('ready'));

    const app = launch();
    t.after(() => app.stop());
    // The window comes, or the program ends: the race shows which.
    const ended = app.exited.then((code) => ({ code }));
    const shown = waitForMainWindow().then(() => ({ shown: true }));
    assert.deepEqual(await Promise.race([ended, shown]), { shown: true }, app.output());
    assert.equal(instance.exitCode, 0);
    assert.equal(app.child.exitCode, null);
    // It is the running instance now: a second launch brings its window and ends with 0. Neither
    // start left a registration on the bus behind (GLib would warn).
    const second = launch();
    assert.equal(await exitWithin(second, 45000), 0);
    assert.equal(app.child.exitCode, null);
    assert.doesNotMatch(app.output(), /did not unregister/);
    assert.doesNotMatch(second.output(), warning);
  });
}

test('the close button in the behaviour quit ends the program with 0', async () => {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'close-behavior.json'), '{"action": "quit", "x": 1}');
  const app = launch();
  const id = await waitForMainWindow();
  await requestClose(id);
  assert.equal(await exitWithin(app, 45000), 0);
});

test('the log file: created at start, a full one started afresh, a small one appended to', async () => {
  mkdirSync(path.dirname(logFile), { recursive: true });
  writeFileSync(logFile, 'x'.repeat(40000));
  let app = launch();
  await waitForMainWindow();
  assert.ok(statSync(logFile).size < 40000);
  assert.ok(!readFileSync(logFile, 'utf8').includes('xxxx'));
  await app.stop();

  writeFileSync(logFile, 'earlier line\n');
  app = launch();
  await waitForMainWindow();
  await app.stop();
  assert.ok(readFileSync(logFile, 'utf8').startsWith('earlier line\n'));
});

test('GLib records reach the log file and standard output in the line form', async (t) => {
  // GTK reports a module it cannot load as a message through GLib's log.
  const app = launch([], { GTK_MODULES: 'pixmarl-no-such-module' });
  t.after(() => app.stop());
  await waitForMainWindow();
  const line = /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[Gtk\]\[INFO\] Failed to load module "pixmarl-no-such-module"$/m;
  await waitFor('the record in the log', async () => line.test(readFileSync(logFile, 'utf8')));
  assert.match(app.output(), line);
});

test('a log folder that cannot be created stops the start with 101', async () => {
  const blocked = path.join(process.env.XDG_DATA_HOME, 'blocked');
  writeFileSync(blocked, 'a file where a folder is needed');
  const app = launch([], { XDG_DATA_HOME: blocked });
  assert.equal(await exitWithin(app, 45000), 101);
  assert.match(app.output(), /^Pixmarl启动失败: cannot create the log folder /m);
  assert.deepEqual(await mainWindows({ visibleOnly: false }), []);
});
