// The page bridge of the real program: commands, the permission tables, events between pages, window operations,
// the website origin grant and link interception.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Display } from '../harness/display.mjs';
import { Companion, program } from '../harness/companion.mjs';
import { startSite } from '../harness/site.mjs';
import { waitFor } from '../harness/wait.mjs';
import { rawCalls } from '../harness/raw-calls.mjs';

let display;
let app;
let site;

before(async () => {
  display = await Display.start();
  site = await startSite();
  app = await Companion.start({ display });
});

after(async () => {
  if (app) {
    await app.stop().catch(() => {});
    await app.removeHome();
  }
  if (site) await site.close();
  if (display) await display.stop();
});

// Runs `invoke` in a page and answers {ok, value} or {ok: false, error} (the rejection text).
async function invoke(page, command, args) {
  return page.evaluate(async (command, args) => {
    try {
      return { ok: true, value: await window.__COMPANION__.invoke(command, args) };
    } catch (error) {
      return { ok: false, error };
    }
  }, command, args);
}

test('an embedded page invokes a command and gets its answer', async () => {
  const main = await app.page('main');
  const answer = await invoke(main, 'autostart_get');
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.equal(typeof answer.value, 'boolean');
});

test('names outside the permission tables get the ACL text', async () => {
  const main = await app.page('main');
  const cases = ['no_such_command', 'Update_check', 'update_check ', 'update_chec', 'plugin:opener|open_url',
    'plugin:autostart|enable', 'plugin:window|set_always_on_top', 'plugin:window|close'];
  for (const name of cases) {
    assert.deepEqual(await invoke(main, name, {}), { ok: false, error: `Command ${name} not allowed by ACL` }, name);
  }
});

test('malformed calls are refused and change nothing', async () => {
  const main = await app.page('main');
  const results = await main.evaluate(async () => {
    const c = window.__COMPANION__;
    const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    return {
      noEvent: await settle(c.invoke('plugin:event|listen', {})),
      numberEvent: await settle(c.invoke('plugin:event|emit', { event: 5 })),
      notObject: await settle(c.invoke('plugin:window|set_size', [1, 2])),
      stringSize: await settle(c.invoke('plugin:window|set_size', { width: '1', height: 2 })),
      huge: await settle(c.invoke('x'.repeat(1 << 20), {})),
    };
  });
  assert.equal(results.noEvent.ok, false);
  assert.match(results.noEvent.error, /missing required key event/);
  assert.match(results.numberEvent.error, /invalid type/);
  assert.match(results.notObject.error, /missing required key width/);
  assert.match(results.stringSize.error, /invalid type: string, expected i32/);
  // A name of megabytes is quoted by a short prefix.
  assert.equal(results.huge.error, `Command ${'x'.repeat(64)}... (1048576 bytes) not allowed by ACL`);
  assert.deepEqual(await main.evaluate(() => [window.innerWidth, window.innerHeight]), [1180, 820]);
});

test('a page cannot take the bridge away: its scripts reach no web channel, only the page interface', async () => {
  const editor = await app.page('layout-editor');
  // The web channel and its transport live in a script world of their own: a page script finds neither, so it can
  // neither open a channel client of its own (which would take the transport over) nor ask for deleteLater.
  assert.deepEqual(await editor.evaluate(() => [typeof qt, typeof QWebChannel, typeof window.qt?.webChannelTransport]),
    ['undefined', 'undefined', 'undefined']);
  // A script that writes calls itself, as the page interface hands them on, is served like any page call.
  const answers = await rawCalls(editor, ['{"id":41,"command":"autostart_get","args":{}}']);
  assert.equal(answers[41].ok, true, JSON.stringify(answers[41]));
  assert.equal((await invoke(editor, 'autostart_get')).ok, true);
});

test('a page emit reaches every listening page, the sender included; unlisten stops delivery', async () => {
  const main = await app.page('main');
  const map = await app.page('map-window');
  await main.evaluate(async () => {
    window.__got = [];
    window.__unlisten = await window.__COMPANION__.listen('e2e://hello', (e) => window.__got.push(e));
  });
  await map.evaluate(async () => {
    window.__got = [];
    await window.__COMPANION__.listen('e2e://hello', (e) => window.__got.push(e.payload));
    await window.__COMPANION__.emit('e2e://hello', { n: 1, text: 'ใช่' });
  });
  await waitFor(() => main.evaluate(() => window.__got.length > 0), 'the event in "main"');
  const got = await main.evaluate(() => window.__got);
  assert.equal(got.length, 1);
  assert.equal(got[0].event, 'e2e://hello');
  assert.deepEqual(got[0].payload, { n: 1, text: 'ใช่' });
  assert.deepEqual(await map.evaluate(() => window.__got), [{ n: 1, text: 'ใช่' }]);

  await main.evaluate(() => window.__unlisten());
  await map.evaluate(() => window.__COMPANION__.emit('e2e://hello', 2));
  // Delivered in order: once the sender has heard it, "main" would have heard it too.
  await waitFor(() => map.evaluate(() => window.__got.length === 2), 'the second event at the sender');
  assert.equal((await main.evaluate(() => window.__got)).length, 1);
  assert.deepEqual(await map.evaluate(() => window.__got), [{ n: 1, text: 'ใช่' }, 2]);
});

test('a page moves and sizes its own window in physical pixels and reads its monitors', async () => {
  const editor = await app.page('layout-editor');
  const result = await editor.evaluate(async () => {
    const w = window.__COMPANION__.window;
    await w.show();
    await w.setSize(1000, 700);
    await w.setPosition(100, 50);
    // The window takes its size when the window system has dealt with it; the page sees it a moment later.
    for (const end = performance.now() + 10000; window.innerWidth !== 1000 || window.innerHeight !== 700;) {
      if (performance.now() > end) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return {
      label: w.label,
      size: [window.innerWidth, window.innerHeight],
      current: await w.currentMonitor(),
      primary: await w.primaryMonitor(),
    };
  });
  const [id] = await app.windows('Morrin Halvane Overlay Layout Editor');
  const x11 = (tool, ...args) => new Promise((resolve, reject) => execFile(tool, args,
    { env: { ...process.env, DISPLAY: display.name } }, (error, stdout) => (error ? reject(error) : resolve(stdout))));
  const info = await x11('xwininfo', '-id', id);
  const extents = await x11('xprop', '-id', id, '_NET_FRAME_EXTENTS');
  await editor.evaluate(() => window.__COMPANION__.window.hide());

  assert.equal(result.label, 'layout-editor');
  assert.deepEqual(result.size, [1000, 700]);
  // setPosition places the outer corner: the client area sits inside the frame that the window manager added.
  const [left, , top] = extents.split('=')[1].split(',').map(Number);
  const clientX = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
  const clientY = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
  assert.deepEqual([clientX - left, clientY - top], [100, 50]);
  const monitor = { size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
  assert.deepEqual(result.current, monitor);
  assert.deepEqual(result.primary, monitor);
});

test('a page may show and hide only its own window', async () => {
  const editor = await app.page('layout-editor');
  const editorWindows = async () => (await app.windows('Morrin Halvane Overlay Layout Editor')).length;
  await editor.evaluate(() => window.__COMPANION__.window.show());
  await waitFor(async () => (await editorWindows()) === 1, 'the editor shown');
  await editor.evaluate(() => window.__COMPANION__.window.hide());
  await waitFor(async () => (await editorWindows()) === 0, 'the editor hidden');
  assert.equal((await app.windows('Morrin Halvane Voice')).length, 1, '"main" is untouched');
});

test('closing "main" hides it and every page hears "ptt://force-mute"', async () => {
  const map = await app.page('map-window');
  await map.evaluate(async () => {
    window.__muted = [];
    await window.__COMPANION__.listen('ptt://force-mute', (e) => window.__muted.push(e.payload));
  });
  const [id] = await app.windows('Morrin Halvane Voice');
  await app.xdotool('windowactivate', '--sync', id);
  await app.xdotool('key', '--window', id, 'alt+F4');
  const mainWindows = async () => (await app.windows('Morrin Halvane Voice')).length;
  await waitFor(async () => (await mainWindows()) === 0, '"main" hidden');
  await waitFor(async () => (await map.evaluate(() => window.__muted.length)) > 0, 'the force-mute event');
  assert.deepEqual(await map.evaluate(() => window.__muted), [null]);
  await (await app.page('main')).evaluate(() => window.__COMPANION__.window.show());
  await waitFor(async () => (await mainWindows()) === 1, '"main" shown again');
});

test('new-window and Ctrl/Shift-clicked links open in the system browser; others are left to the page', async () => {
  const main = await app.page('main');
  await main.evaluate(() => {
    const add = (id, href, target) => {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      a.style.display = 'block';
      document.body.prepend(a);
      return a;
    };
    add('blank', 'https://example.invalid/blank', '_blank');
    add('mail', 'mailto:someone@example.invalid', '_blank');
    add('ctrl', 'https://example.invalid/ctrl');
    add('shift', 'http://example.invalid/shift');
    add('file', 'file:///etc/passwd', '_blank');
    add('plain', 'https://example.invalid/plain').addEventListener('click', (e) => e.preventDefault());
  });
  await main.bringToFront();
  await main.click('#blank');
  await main.click('#mail');
  await main.keyboard.down('Control');
  await main.click('#ctrl');
  await main.keyboard.up('Control');
  await main.keyboard.down('Shift');
  await main.click('#shift');
  await main.keyboard.up('Shift');
  await main.click('#file');
  await main.click('#plain');
  // Once the four that open have arrived, the two that must not are given a moment more to show up wrongly.
  await waitFor(async () => (await app.opened()).length >= 4, 'four addresses handed to the system browser');
  await sleep(500);
  const opened = await app.opened();
  assert.deepEqual(opened.sort(), ['http://example.invalid/shift', 'https://example.invalid/blank',
    'https://example.invalid/ctrl', 'mailto:someone@example.invalid'].sort());
  assert.match(main.url(), /^companion:\/\/localhost\//, '"main" stays on its page');
  assert.equal((await app.browser.pages()).length, 4, 'no window opened inside the program');
});

test('a remote page gets nothing; after the grant, the granted origin in "main" may listen and emit only', async () => {
  const map = await app.page('map-window');
  await map.goto(site.url('/in-map'));
  const before = await map.evaluate(async () => {
    try { await window.__COMPANION__.listen('e2e://remote', () => {}); return 'allowed'; } catch (e) { return e; }
  });
  assert.equal(before, 'Command plugin:event|listen not allowed by ACL');

  const main = await app.page('main');
  const granted = await invoke(main, 'grant_web_app_origin', { url: `  ${site.url('/app?x=1#y')}\n` });
  assert.deepEqual(granted, { ok: true, value: site.origin });

  // The shell page hands over to the website in the same window.
  await main.evaluate((url) => { location.href = url; }, site.url('/app'));
  const web = await app.pageByUrl(site.url('/app'));
  await web.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete');
  const inMain = await web.evaluate(async () => {
    const c = window.__COMPANION__;
    const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    window.__heard = [];
    const unlisten = await c.listen('e2e://remote', (e) => window.__heard.push(e.payload));
    await c.emit('e2e://remote', 'from the website');
    for (const end = performance.now() + 10000; window.__heard.length === 0 && performance.now() < end;) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return {
      heard: window.__heard.slice(),
      unlisten: await settle(unlisten()),
      invoke: await settle(c.invoke('autostart_get')),
      show: await settle(c.window.show()),
      grant: await settle(c.invoke('grant_web_app_origin', { url: 'https://evil.example.invalid' })),
    };
  });
  assert.deepEqual(inMain.heard, ['from the website']);
  assert.deepEqual(inMain.unlisten, { ok: true });
  assert.deepEqual(inMain.invoke, { ok: false, error: 'Command autostart_get not allowed by ACL' });
  assert.deepEqual(inMain.show, { ok: false, error: 'Command plugin:window|show not allowed by ACL' });
  assert.deepEqual(inMain.grant, { ok: false, error: 'Command grant_web_app_origin not allowed by ACL' });

  // The grant is for "main" only.
  await map.reload();
  await map.waitForFunction(() => window.__COMPANION__ && document.readyState === 'complete');
  const stillRefused = await map.evaluate(async () => {
    try { await window.__COMPANION__.emit('e2e://remote', 1); return 'allowed'; } catch (e) { return e; }
  });
  assert.equal(stillRefused, 'Command plugin:event|emit not allowed by ACL');
});

test('task commands answer from the thread pool while the loop keeps answering', { skip: !/companion-shell-demo$/.test(program) && 'the stand-in program only' }, async () => {
  await app.restart();
  const main = await app.page('main');
  const result = await main.evaluate(async () => {
    const c = window.__COMPANION__;
    const order = [];
    const slow = c.invoke('update_check').then((v) => { order.push('update_check'); return v; });
    const fast = c.invoke('autostart_get').then(() => order.push('autostart_get'));
    const [value] = await Promise.all([slow, fast]);
    return { value, order };
  });
  assert.deepEqual(result.order, ['autostart_get', 'update_check']);
  assert.equal(result.value.available, null);
});

test('a page emit reaches native listeners, whose native emit reaches the pages', { skip: !/companion-shell-demo$/.test(program) && 'the stand-in program only' }, async () => {
  const main = await app.page('main');
  const pong = await main.evaluate(async () => {
    const c = window.__COMPANION__;
    let listening;
    const heard = new Promise((resolve) => { listening = c.listen('demo://pong', (e) => resolve(e.payload)); });
    await listening;
    await c.emit('demo://ping', { seq: 7 });
    return heard;
  });
  assert.deepEqual(pong, { seq: 7 });
});
