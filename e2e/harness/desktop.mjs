// The desktop around the program under test: a system tray (trayer) to dock the tray icon in, the tray menu read
// off the screen (screenshot + OCR, since a popup menu is not reachable otherwise), the stand-in game window, and
// small X helpers (window geometry, the active window, window states).
//
//   const tray = await Tray.start(display);
//   const menu = await tray.openMenu({ button: 1 });   // {lines: [{text, box, disabled}], ...}
//   await menu.click('Quit');
//   const game = await Game.start(display, { size: '800x600', position: '200,150' });
//
// Needs: trayer, xdotool, x11-utils (xwininfo, xprop), imagemagick (import, convert) and tesseract-ocr with its
// English and Thai data (tesseract-ocr-eng, tesseract-ocr-tha).
// Environment: STANDIN_BIN (the stand-in game; default: next to the program, src/game_window/vizizoderazozer-standin).
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { program } from './companion.mjs';
import { waitFor } from './wait.mjs';

const run = promisify(execFile);

export const standinProgram = process.env.STANDIN_BIN
  || join(dirname(program), 'src', 'game_window', 'vizizoderazozer-standin');

// Polls `check` until it answers something truthy; answers that value. `what` names the wait in the error.
export function waitUntil(check, what, { timeoutMs = 30000, intervalMs = 100 } = {}) {
  return waitFor(check, what, timeoutMs, intervalMs);
}

export async function x(display, command, ...args) {
  // One OCR thread: tesseract's thread pool crawls on a busy machine.
  const env = { ...process.env, DISPLAY: display.name, OMP_THREAD_LIMIT: '1' };
  const { stdout } = await run(command, args, { env, maxBuffer: 16 << 20 });
  return stdout;
}

// Absolute position and size of a window, as xwininfo reports them (the client area for a managed window).
export async function geometry(display, id) {
  const text = await x(display, 'xwininfo', '-id', String(id));
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(text)[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    viewable: /Map State: IsViewable/.test(text),
  };
}

// The window that the window manager calls active (_NET_ACTIVE_WINDOW), as a number; 0 for none.
export async function activeWindow(display) {
  const text = await x(display, 'xprop', '-root', '_NET_ACTIVE_WINDOW');
  const match = /window id # (0x[0-9a-f]+)/i.exec(text);
  return match ? Number(match[1]) : 0;
}

// The atoms of a window's _NET_WM_STATE.
export async function windowStates(display, id) {
  const text = await x(display, 'xprop', '-id', String(id), '_NET_WM_STATE');
  const match = /=\s*(.*)$/m.exec(text);
  return match ? match[1].split(',').map((s) => s.trim()).filter(Boolean) : [];
}

// For each of `ids`, the place of its top-level window among the root window's children, counted from the top
// (0 is the topmost). Covers windows that the window manager frames and windows that bypass it alike.
export async function stackingPlaces(display, ids) {
  const text = await x(display, 'xwininfo', '-root', '-tree');  // children listed from the top of the stack down
  const places = new Map();
  let place = -1;
  for (const line of text.split('\n')) {
    const match = /^( +)(0x[0-9a-f]+) /i.exec(line);
    if (!match) continue;
    if (match[1].length === 5) place += 1;  // a child of the root
    places.set(Number(match[2]), place);
  }
  return ids.map((id) => (places.has(Number(id)) ? places.get(Number(id)) : null));
}

// Menus of `className` that are on screen: override-redirect top-level windows of that class, mapped, with their
// places and sizes.
export async function popupMenus(display, className = 'morrin-halvane-companion') {
  const text = await x(display, 'xwininfo', '-root', '-tree');
  const found = [];
  const pattern = /^ {5}(0x[0-9a-f]+) "[^"]*": \("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gim;
  for (const m of text.matchAll(pattern)) {
    if (m[2] !== className) continue;
    const info = await x(display, 'xwininfo', '-id', m[1]);
    if (/Override Redirect State: yes/.test(info) && /Map State: IsViewable/.test(info)) {
      found.push({ id: m[1], width: Number(m[3]), height: Number(m[4]), x: Number(m[5]), y: Number(m[6]) });
    }
  }
  return found;
}

// Moves the pointer to (left, top) on the screen and waits until the X server has it there, so that a click sent
// next lands at that place.
export async function movePointer(display, left, top) {
  await x(display, 'xdotool', 'mousemove', String(left), String(top));
  await waitUntil(async () => {
    const at = await x(display, 'xdotool', 'getmouselocation', '--shell');
    return Number(/^X=(-?\d+)$/m.exec(at)?.[1]) === left && Number(/^Y=(-?\d+)$/m.exec(at)?.[1]) === top;
  }, `the pointer at ${left}, ${top}`);
}

// Waits until the window `id` shows a finished picture: more than one colour, and the same picture twice running.
// A menu is mapped before it is drawn, and what is read off it before then is nothing or half of it.
export async function waitDrawn(display, id, what = `window ${id} drawn`) {
  let last = null;
  await waitUntil(async () => {
    const [signature, colours] = (await x(display, 'convert', `x:${id}`, '-format', '%# %k', 'info:')).trim().split(' ');
    const steady = Number(colours) > 1 && signature === last;
    last = signature;
    return steady;
  }, what);
}

// A system tray for the display. The icon that the program docks is an embedded child of trayer's panel.
export class Tray {
  constructor(display, child) {
    this.display = display;
    this.child = child;
  }

  static async start(display) {
    const child = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32',
      '--SetDockType', 'true', '--expand', 'false'], { stdio: 'ignore', env: { ...process.env, DISPLAY: display.name } });
    const tray = new Tray(display, child);
    await waitUntil(async () => (await tray.panel()) !== null, 'the tray panel');
    return tray;
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await Promise.race([ended, sleep(3000)]);
  }

  async tree() {
    return x(this.display, 'xwininfo', '-root', '-tree');
  }

  async panel() {
    const match = /^\s*(0x[0-9a-f]+) "panel": \("panel" "trayer"\)/im.exec(await this.tree());
    return match ? match[1] : null;
  }

  // The docked icons: windows inside the panel, with their names, classes and absolute places.
  async icons() {
    const text = await x(this.display, 'xwininfo', '-tree', '-id', (await this.panel()) || '0');
    const icons = [];
    const pattern = /^\s*(0x[0-9a-f]+) "([^"]*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/gim;
    for (const m of text.matchAll(pattern)) {
      icons.push({ id: m[1], name: m[2], instance: m[3], className: m[4],
        width: Number(m[5]), height: Number(m[6]), x: Number(m[7]), y: Number(m[8]) });
    }
    return icons.filter((icon) => icon.className !== 'trayer');
  }

  // The docked icon of `className` once it can be clicked: mapped, and where it was at the reading before (the
  // tray docks a new icon first and then lays its icons out).
  async icon(className) {
    let last = null;
    return waitUntil(async () => {
      const icon = (await this.icons()).find((i) => i.instance === className);
      if (!icon) return null;
      const viewable = /Map State: IsViewable/.test(await x(this.display, 'xwininfo', '-id', icon.id));
      const place = viewable ? JSON.stringify(icon) : null;
      const settled = place !== null && place === last;
      last = place;
      return settled ? icon : null;
    }, `a tray icon of ${className}`);
  }

  // Menus of `className` that are on screen (see popupMenus).
  async popups(className) {
    return popupMenus(this.display, className);
  }

  // Clicks the icon of `className` with `button` and reads the menu that opens.
  async openMenu({ className = 'morrin-halvane-companion', button = 1 } = {}) {
    await this.closeMenus(className);
    // One click, on the icon where it has settled, with the pointer there first: a click sent before the pointer
    // has arrived, or at a place the icon is leaving, reaches the panel instead.
    const icon = await this.icon(className);
    await movePointer(this.display, icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
    await x(this.display, 'xdotool', 'click', String(button));
    const [popup] = await waitUntil(async () => {
      const open = await this.popups(className);
      return open.length ? open : null;
    }, `the tray menu after a click of button ${button}`, { timeoutMs: 20000 });
    await waitDrawn(this.display, popup.id, 'the tray menu drawn');
    return new Menu(this.display, popup, await readWindowText(this.display, popup.id));
  }

  async closeMenus(className = 'morrin-halvane-companion') {
    if ((await this.popups(className)).length === 0) return;
    await x(this.display, 'xdotool', 'key', 'Escape');
    await waitUntil(async () => (await this.popups(className)).length === 0, 'the tray menu to close', { timeoutMs: 20000 });
  }
}

// A menu as read off the screen: its lines top to bottom, each with its text, its box (in the window) and whether
// it is drawn greyed out (disabled).
export class Menu {
  constructor(display, window, lines) {
    this.display = display;
    this.window = window;
    this.lines = lines;
  }

  texts() {
    return this.lines.map((line) => line.text);
  }

  line(pattern) {
    const found = this.lines.find((line) => (pattern instanceof RegExp ? pattern.test(line.text) : line.text === pattern));
    if (!found) throw new Error(`no menu line ${pattern} in ${JSON.stringify(this.texts())}`);
    return found;
  }

  async click(pattern) {
    const { box } = this.line(pattern);
    await movePointer(this.display, this.window.x + box.left + Math.floor(box.width / 2),
      this.window.y + box.top + Math.floor(box.height / 2));
    await x(this.display, 'xdotool', 'click', '1');
  }

  // Whether a check mark is drawn in the box left of the line: black pixels there (the empty box is light grey).
  async checked(pattern) {
    const { box } = this.line(pattern);
    const lefts = this.lines.map((line) => line.box.left).sort((a, b) => a - b);
    const textLeft = lefts[Math.floor(lefts.length / 2)];  // where the texts start; the box lies before it
    const dir = await mkdtemp(join(tmpdir(), 'menu-check-'));
    try {
      const shot = join(dir, 'shot.png');
      await x(this.display, 'import', '-window', this.window.id, shot);
      const out = await x(this.display, 'convert', shot, '-crop', `${Math.max(1, textLeft - 4)}x${box.height + 6}+2+${Math.max(0, box.top - 3)}`,
        '+repage', '-colorspace', 'Gray', '-threshold', '35%', '-negate', '-format', '%[fx:mean]', 'info:');
      return Number(out) > 0.02;
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  }
}

// The words of a line as text. Thai is written without spaces between words, and the OCR gives it back in pieces:
// pieces that meet in Thai script are put together without a space.
function joinWords(words) {
  const thai = /\p{Script=Thai}/u;
  return words.reduce((text, word) => (text && thai.test(text.at(-1)) && thai.test(word[0]) ? text + word : text ? `${text} ${word}` : word), '');
}

// Reads the text of a window with OCR: lines (top to bottom) with their boxes in window pixels and whether the text
// is greyed out. `frame`: the width of a border drawn around the window, left out of the reading (a lone line in a
// framed popup is not read otherwise). `languages`: the OCR's languages ("eng", "tha", "tha+eng").
export async function readWindowText(display, windowId, scale = 4, frame = 0, languages = 'eng') {
  const dir = await mkdtemp(join(tmpdir(), 'ocr-'));
  try {
    const shot = join(dir, 'shot.png');
    const big = join(dir, 'big.png');
    await x(display, 'import', '-window', windowId, shot);
    await x(display, 'convert', shot, '-shave', `${frame}x${frame}`, '-resize', `${scale * 100}%`, '-colorspace', 'Gray', '-normalize', big);
    const tsv = await x(display, 'tesseract', big, '-', '-l', languages, '--psm', '6', 'tsv');
    const lines = new Map();
    for (const row of tsv.split('\n').slice(1)) {
      const cols = row.split('\t');
      if (cols.length < 12 || cols[0] !== '5' || !cols[11].trim()) continue;
      const key = `${cols[2]}/${cols[3]}/${cols[4]}`;
      const [left, top, width, height] = cols.slice(6, 10).map((v, i) => Math.round(Number(v) / scale) + (i < 2 ? frame : 0));
      const line = lines.get(key) || { words: [], left, top, right: left + width, bottom: top + height };
      line.words.push(cols[11]);
      line.left = Math.min(line.left, left);
      line.top = Math.min(line.top, top);
      line.right = Math.max(line.right, left + width);
      line.bottom = Math.max(line.bottom, top + height);
      lines.set(key, line);
    }
    const result = [];
    for (const line of [...lines.values()].sort((a, b) => a.top - b.top)) {
      const box = { left: line.left, top: line.top, width: line.right - line.left, height: line.bottom - line.top };
      // The darkest pixel of the text: black for enabled items, grey for disabled ones.
      const darkest = Number(await x(display, 'convert', shot, '-crop', `${box.width}x${box.height}+${box.left}+${box.top}`,
        '+repage', '-colorspace', 'Gray', '-format', '%[fx:minima]', 'info:'));
      // The check box (with or without its mark) read as a word of its own ahead of the text is not part of it.
      const words = line.words.slice();
      while (words.length > 1 && (/^[^\p{L}\p{M}\p{N}]+$/u.test(words[0]) || /^[✓✔vV]{1,2}$/.test(words[0]))) words.shift();
      result.push({ text: joinWords(words), box, disabled: darkest > 0.35 });
    }
    return result;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The stand-in game: a plain X11 window titled "TheMorrin" in a process named like the game client.
export class Game {
  constructor(display, child, id) {
    this.display = display;
    this.child = child;
    this.id = id;
  }

  static async start(display, { size = '800x600', position = '200,150', title } = {}) {
    const args = ['--size', size, '--position', position, ...(title ? ['--title', title] : [])];
    const child = spawn(standinProgram, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: display.name } });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    const id = await waitUntil(() => {
      if (child.exitCode !== null) throw new Error(`the stand-in game ended with ${child.exitCode}`);
      const match = /^window (0x[0-9a-f]+)$/m.exec(out);
      return match && match[1];
    }, 'the stand-in game window');
    return new Game(display, child, id);
  }

  async activate() {
    await x(this.display, 'xdotool', 'windowactivate', '--sync', this.id);
  }

  async move(left, top) {
    await x(this.display, 'xdotool', 'windowmove', '--sync', this.id, String(left), String(top));
  }

  async resize(width, height) {
    await x(this.display, 'xdotool', 'windowsize', '--sync', this.id, String(width), String(height));
  }

  async geometry() {
    return geometry(this.display, this.id);
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await Promise.race([ended, sleep(3000)]);
  }
}
