// Serves the built pages over loopback HTTP the way the program's shell serves its file table (fall-backs,
// content types, a fresh style nonce per placeholder and response, the security policy with script hashes as a
// meta element at the start of <head>), and opens them in Debian's Chromium with a fake page interface. Every
// policy violation, console error, page error and failed request is recorded, so tests can demand none.

import { createHash, randomInt } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const DIST = process.env.COMPANION_DIST ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

/** The program's configured policy for its embedded pages. */
export const CONFIGURED_POLICY =
  "default-src 'self'; connect-src 'self' http://localhost:3000 ws://localhost:7880 wss: https:; img-src 'self' data:; " +
  "style-src 'self' 'unsafe-inline'; media-src 'self' blob:; frame-src http://localhost:3000 https:";
export const STYLE_NONCE_PLACEHOLDER = '__CSP_STYLE_NONCE__';

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.txt': 'text/plain',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

/** The file for a request path, with the shell's fall-backs: path, path.html, path/index.html, index.html. */
export function resolvePath(urlPath) {
  let path;
  try {
    path = decodeURIComponent(urlPath.split('?')[0]).replace(/^\/+/, '');
  } catch {
    return 'index.html';
  }
  if (path.endsWith('/')) path = path.slice(0, -1);
  if (path === '') path = 'index.html';
  const exists = (p) => !p.split('/').includes('..') && existsSync(join(DIST, p)) && !p.endsWith('/') && extname(p) !== '';
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) if (exists(candidate)) return candidate;
  return 'index.html';
}

function inlineScriptHashes(html) {
  return [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
    .filter((m) => !/\bsrc=/.test(m[1]))
    .map((m) => `'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
}

/** The page text with fresh nonces and its policy, as the shell makes them for one response. */
export function preparePage(html) {
  const nonces = [];
  const text = html.replaceAll(STYLE_NONCE_PLACEHOLDER, () => {
    const nonce = String(randomInt(1, 2 ** 48 - 1));
    nonces.push(nonce);
    return nonce;
  });
  const directives = CONFIGURED_POLICY.split(';').map((d) => d.trim()).filter(Boolean);
  const withSources = (name, sources) => {
    const i = directives.findIndex((d) => d.split(/\s+/)[0] === name);
    if (i < 0) directives.push([name, ...sources].join(' '));
    else directives[i] = [directives[i], ...sources].join(' ');
  };
  withSources('style-src', nonces.map((n) => `'nonce-${n}'`));
  withSources('script-src', ["'self'", ...inlineScriptHashes(html)]);
  const policy = directives.join('; ');
  const meta = `<meta http-equiv="Content-Security-Policy" content="${policy.replace(/"/g, '&quot;')}">`;
  return { text: text.replace(/<head>/i, (head) => `${head}\n    ${meta}`), policy, nonces };
}

export function startServer() {
  const server = createServer((req, res) => {
    const file = resolvePath(new URL(req.url, 'http://127.0.0.1').pathname);
    const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
    let body = readFileSync(join(DIST, file));
    if (file.endsWith('.html')) body = Buffer.from(preparePage(body.toString('utf8')).text);
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export function launchBrowser(extraArgs = []) {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--window-size=1280,900', ...extraArgs],
  });
}

/**
 * The page interface as the shell injects it, in memory: records calls and emits, answers from
 * window.__fakeAnswers, and lets a test deliver events with window.__fakeDeliver(event, payload).
 */
function installFakeCompanion(label) {
  const listeners = new Map();
  const record = { invokes: [], emits: [] };
  const deliver = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };
  const run = async (command, args) => {
    record.invokes.push({ command, args });
    const answers = window.__fakeAnswers ?? {};
    if (Object.prototype.hasOwnProperty.call(answers, command)) {
      const answer = answers[command];
      if (answer && typeof answer === 'object' && 'error' in answer) throw answer.error;
      return answer;
    }
    if (command === 'plugin:window|current_monitor' || command === 'plugin:window|primary_monitor') {
      return { size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
    }
    return null;
  };
  Object.defineProperty(window, '__fakeRecord', { value: record });
  Object.defineProperty(window, '__fakeDeliver', { value: deliver });
  Object.defineProperty(window, '__COMPANION__', {
    value: Object.freeze({
      invoke: (command, args) => run(command, args ?? {}),
      async listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return () => listeners.get(event)?.delete(handler);
      },
      async emit(event, payload) {
        record.emits.push({ event, payload: payload ?? null });
        deliver(event, payload ?? null);
      },
      window: Object.freeze({
        label,
        show: () => run('plugin:window|show', {}).then(() => undefined),
        hide: () => run('plugin:window|hide', {}).then(() => undefined),
        setFocus: () => run('plugin:window|set_focus', {}).then(() => undefined),
        setPosition: (x, y) => run('plugin:window|set_position', { x, y }).then(() => undefined),
        setSize: (width, height) => run('plugin:window|set_size', { width, height }).then(() => undefined),
        currentMonitor: () => run('plugin:window|current_monitor', {}),
        primaryMonitor: () => run('plugin:window|primary_monitor', {}),
      }),
    }),
  });
}

function recordViolations() {
  const violations = [];
  Object.defineProperty(window, '__policyViolations', { value: violations });
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} (${e.sourceFile || ''}:${e.lineNumber || 0})`);
  });
}

/**
 * Opens a page with the fake interface. Returns the puppeteer page and `problems()`, which lists every policy
 * violation, console error, page error and failed request seen so far.
 */
export async function openPage(browser, origin, path, { label = 'main', answers = {}, storage = {}, prepare } = {}) {
  const page = await browser.newPage();
  const seen = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || /Content.Security.Policy/i.test(m.text())) seen.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => seen.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => seen.push(`request failed: ${r.url()} ${r.failure()?.errorText ?? ''}`));
  page.on('response', (r) => {
    if (r.status() >= 400) seen.push(`HTTP ${r.status()} for ${r.url()}`);
  });
  await page.evaluateOnNewDocument(recordViolations);
  await page.evaluateOnNewDocument(installFakeCompanion, label);
  await page.evaluateOnNewDocument(
    (a, s) => {
      window.__fakeAnswers = a;
      for (const [k, v] of Object.entries(s)) window.localStorage.setItem(k, v);
    },
    answers,
    storage,
  );
  // A test's own set-up before the page loads (request interception, scripts of its own).
  if (prepare) await prepare(page);
  await page.goto(`${origin}${path}`, { waitUntil: 'load' });
  const problems = async () => {
    const violations = await page.evaluate(() => [...(window.__policyViolations ?? [])]).catch(() => []);
    return [...violations.map((v) => `policy violation: ${v}`), ...seen];
  };
  return { page, problems };
}
