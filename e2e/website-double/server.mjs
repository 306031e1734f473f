// A stand-in for the community website, for tests and demos. It listens on loopback port 3000 (the one plain-http
// address that the program's policy admits) and answers what the program and its pages use: the reachability
// probe and a page that reads the "companion-bindings" fragment and talks over the granted events; the browser
// sign-in start (a redirect to the loopback callback), the code exchange and the rotating refresh; voice tokens;
// the map snapshot and the positions stream. Every route counts its requests and can be scripted to fail.
//
// In a test:   const site = await startWebsiteDouble();  site.script('refresh', [{ status: 500 }]);  site.counters
// Standalone:  node e2e/website-double/server.mjs --demo [--port 3000]
// Other processes steer a running double over /__double/... (see `controlRoutes` below).
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

export const ROUTES = ['probe', 'start', 'exchange', 'refresh', 'voice-token', 'snapshot', 'stream'];
export const EMBEDDED_ORIGIN = 'companion://localhost';

const DEFAULT_ALLOWED_ORIGINS = [EMBEDDED_ORIGIN, /^http:\/\/(localhost|127\.0\.0\.1)(:\d+)?$/];

function json(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store', ...headers });
  res.end(text);
}

async function readBody(req, limit = 64 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new Error('body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

async function readJson(req) {
  try {
    const text = await readBody(req);
    return text === '' ? null : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function sampleSnapshot(now = Date.now()) {
  const generatedAt = new Date(now).toISOString();
  return {
    generatedAt,
    refreshAfterSeconds: 5,
    staleAfterSeconds: 30,
    self: {
      position: {
        mapPercentX: 42.5,
        mapPercentY: 57.25,
        atMapEdge: false,
        headingDegrees: 135,
        observedAt: new Date(now - 2000).toISOString(),
        ageSeconds: 2,
      },
      unavailableReason: null,
      staleAfterSeconds: 30,
    },
    party: {
      members: [
        { steamId64: '76561190000000002', name: 'Tessa', x: 44, y: 55, bearing: 90, isSelf: false },
        { steamId64: '76561190000000003', name: 'Bram', x: 47.5, y: 60, bearing: null, isSelf: false },
      ],
    },
    selfStatus: {
      state: 'fresh',
      observedAt: new Date(now - 2000).toISOString(),
      ageSeconds: 2,
      staleAfterSeconds: 30,
      health: 0.82,
      hunger: 0.6,
      stamina: 0.95,
      thirst: 0.4,
      growth: 0.75,
      primeElder: false,
    },
  };
}

export const SELF_ID = '76561190000000001';

export function samplePositions(now = Date.now(), step = 0) {
  const angle = (step * 10) % 360;
  return {
    t: now,
    you: SELF_ID,
    players: [
      {
        steamId: SELF_ID,
        x: 42.5 + 5 * Math.cos((angle * Math.PI) / 180),
        y: 57.25 + 5 * Math.sin((angle * Math.PI) / 180),
        bearing: (angle + 90) % 360,
        observedAt: new Date(now - 500).toISOString(),
      },
      { steamId: '76561190000000002', x: 44 + (step % 10) / 2, y: 55, bearing: 90, observedAt: new Date(now - 500).toISOString() },
    ],
  };
}

// The page that the program opens in "main" once the origin is granted. It shows the handed-over bindings as text,
// records the events it hears, and offers emit through the page interface; it never touches commands itself.
function websitePage() {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Morrin Halvane (test double)</title></head>
<body>
<h1>Morrin Halvane website (test double)</h1>
<p>Bindings from the companion: <code id="bindings">none</code></p>
<p>Events heard: <span id="count">0</span></p>
<script>
(function () {
  var state = { bindings: null, bindingsText: null, heard: [], listening: false, ready: false };
  window.websiteDouble = state;
  var match = /(?:^|[#&])companion-bindings=([^&]*)/.exec(location.hash);
  if (match) {
    try { state.bindingsText = decodeURIComponent(match[1]); } catch (e) { state.bindingsText = null; }
    try { state.bindings = JSON.parse(state.bindingsText); } catch (e) { state.bindings = null; }
  }
  document.getElementById('bindings').textContent = state.bindingsText === null ? 'none' : state.bindingsText;
  var api = window.__COMPANION__;
  state.emit = function (event, payload) { return api.emit(event, payload); };
  var names = ['ptt://keyboard', 'ptt://mouse', 'ptt://heartbeat', 'game://state', 'map://state',
    'bindings://map-request', 'website-double://ping'];
  if (api) {
    Promise.all(names.map(function (name) {
      return api.listen(name, function (e) {
        state.heard.push({ event: e.event, payload: e.payload });
        document.getElementById('count').textContent = String(state.heard.length);
      });
    })).then(function () { state.listening = true; state.ready = true; },
             function (err) { state.listenError = String(err); state.ready = true; });
  } else {
    state.ready = true;
  }
})();
</script>
</body></html>`;
}

export async function startWebsiteDouble({
  port = 3000,
  hosts = ['127.0.0.1', '::1'],
  allowedOrigins = DEFAULT_ALLOWED_ORIGINS,
  positionsIntervalMs = 0,
  log = () => {},
} = {}) {
  const counters = Object.fromEntries(ROUTES.map((r) => [r, 0]));
  const scripts = new Map(); // route -> { answers: [], repeat }
  const requests = []; // { route, method, path, headers, body }
  const streams = new Set();
  const state = {
    inParty: true,
    accessLifetimeSeconds: 900,
    refreshLifetimeSeconds: 30 * 24 * 3600,
    snapshot: null, // null: the sample with the current time
    serverUrl: 'ws://localhost:7880',
  };
  let serial = 0;
  let step = 0;
  const codes = new Set();
  const accessTokens = new Set();
  const refreshTokens = new Set();

  const issueCode = () => {
    const code = `code-${++serial}`;
    codes.add(code);
    return code;
  };
  const issueTokens = () => {
    const n = ++serial;
    const token = `access-${n}`;
    const refreshToken = `refresh-${n}`;
    accessTokens.add(token);
    refreshTokens.add(refreshToken);
    return {
      token,
      expiresInSeconds: state.accessLifetimeSeconds,
      refreshToken,
      refreshExpiresInSeconds: state.refreshLifetimeSeconds,
    };
  };

  function allowOrigin(origin) {
    if (!origin) return null;
    return allowedOrigins.some((o) => (typeof o === 'string' ? o === origin : o.test(origin))) ? origin : null;
  }

  // A scripted answer for the route, if one is queued: {status, body, text, contentType, delayMs, hang, drop}.
  function nextScripted(route) {
    const s = scripts.get(route);
    if (!s || s.answers.length === 0) return null;
    return s.repeat ? s.answers[0] : s.answers.shift();
  }

  async function answerScripted(res, answer) {
    if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
    if (answer.hang) return; // never answers; the client gives up or the double closes
    if (answer.drop) {
      res.socket?.destroy();
      return;
    }
    const status = answer.status ?? 200;
    if (answer.text !== undefined) {
      res.writeHead(status, { 'content-type': answer.contentType ?? 'text/html; charset=utf-8' });
      res.end(answer.text);
    } else {
      json(res, status, answer.body ?? {});
    }
  }

  function bearer(req) {
    const h = req.headers.authorization ?? '';
    return h.startsWith('Bearer ') ? h.slice(7) : null;
  }

  function routeOf(method, path) {
    if (path === '/' && (method === 'GET' || method === 'HEAD')) return 'probe';
    if (path === '/api/auth/companion/start' && method === 'GET') return 'start';
    if (path === '/api/companion/login/exchange' && method === 'POST') return 'exchange';
    if (path === '/api/companion/login/refresh' && method === 'POST') return 'refresh';
    if (path === '/api/voice/token' && method === 'POST') return 'voice-token';
    if (path === '/api/map/snapshot' && method === 'GET') return 'snapshot';
    if (path === '/api/positions/stream' && method === 'GET') return 'stream';
    return null;
  }

  function writeEvent(res, event) {
    res.write(`event: positions\ndata: ${JSON.stringify(event)}\n\n`);
  }

  function pushPositions(event = samplePositions(Date.now(), step++)) {
    for (const res of streams) writeEvent(res, event);
    return event;
  }

  function endStreams() {
    for (const res of streams) res.end();
    streams.clear();
  }

  async function handleControl(req, res, path) {
    const body = req.method === 'POST' ? await readJson(req) : null;
    switch (path) {
      case '/__double/counters':
        return json(res, 200, { counters, requests: requests.length });
      case '/__double/requests':
        return json(res, 200, requests);
      case '/__double/script':
        double.script(body?.route, body?.answers ?? [], { repeat: body?.repeat === true });
        return json(res, 200, { ok: true });
      case '/__double/reset':
        double.reset();
        return json(res, 200, { ok: true });
      case '/__double/state':
        Object.assign(state, body ?? {});
        return json(res, 200, state);
      case '/__double/positions':
        return json(res, 200, pushPositions(body ?? undefined));
      case '/__double/end-streams':
        endStreams();
        return json(res, 200, { ok: true });
      case '/__double/revoke-access':
        accessTokens.clear();
        return json(res, 200, { ok: true });
      case '/__double/issue-code':
        return json(res, 200, { code: issueCode() });
      default:
        return json(res, 404, { error: 'NOT_FOUND' });
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://localhost');
    const path = url.pathname;
    const origin = allowOrigin(req.headers.origin);
    if (origin) {
      res.setHeader('access-control-allow-origin', origin);
      res.setHeader('vary', 'Origin');
    }
    if (req.method === 'OPTIONS') {
      if (origin) {
        res.setHeader('access-control-allow-methods', 'GET, POST');
        res.setHeader('access-control-allow-headers', 'content-type, authorization');
        res.setHeader('access-control-max-age', '600');
      }
      res.writeHead(204);
      res.end();
      return;
    }
    if (path.startsWith('/__double/')) return handleControl(req, res, path);

    const route = routeOf(req.method, path);
    if (!route) return json(res, 404, { error: 'NOT_FOUND' });
    counters[route] += 1;
    const body = req.method === 'POST' ? await readJson(req) : null;
    requests.push({ route, method: req.method, path: url.pathname + url.search, authorization: req.headers.authorization ?? null, body });
    log(`${req.method} ${path} (${route})`);

    const scripted = nextScripted(route);
    if (scripted) return answerScripted(res, scripted);

    switch (route) {
      case 'probe':
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        return res.end(req.method === 'HEAD' ? undefined : websitePage());

      case 'start': {
        const portText = url.searchParams.get('port') ?? '';
        const loginState = url.searchParams.get('state') ?? '';
        if (!/^\d{1,5}$/.test(portText) || Number(portText) > 65535 || loginState === '') {
          return json(res, 400, { error: 'BAD_LOGIN_START' });
        }
        // Only the loopback callback is ever a redirect target.
        const target = `http://127.0.0.1:${Number(portText)}/callback?code=${encodeURIComponent(issueCode())}&state=${encodeURIComponent(loginState)}`;
        res.writeHead(302, { location: target, 'cache-control': 'no-store' });
        return res.end();
      }

      case 'exchange':
        if (body === undefined || typeof body?.code !== 'string') return json(res, 400, { error: 'BAD_REQUEST' });
        if (!codes.delete(body.code)) return json(res, 401, { error: 'INVALID_CODE' });
        return json(res, 200, issueTokens());

      case 'refresh':
        if (body === undefined || typeof body?.refreshToken !== 'string') return json(res, 400, { error: 'BAD_REQUEST' });
        // Refresh tokens rotate: each one is good for exactly one refresh.
        if (!refreshTokens.delete(body.refreshToken)) return json(res, 401, { error: 'INVALID_REFRESH_TOKEN' });
        return json(res, 200, issueTokens());

      case 'voice-token': {
        if (!accessTokens.has(bearer(req))) return json(res, 401, { error: 'UNAUTHORIZED' });
        const channel = body?.channel;
        if (channel !== 'proximity' && channel !== 'party') return json(res, 400, { error: 'BAD_CHANNEL' });
        if (channel === 'party' && !state.inParty) return json(res, 409, { error: 'PARTY_REQUIRED' });
        return json(res, 200, { serverUrl: state.serverUrl, participantToken: `participant-${channel}-${++serial}` });
      }

      case 'snapshot':
        if (!accessTokens.has(bearer(req))) return json(res, 401, { error: 'UNAUTHORIZED' });
        return json(res, 200, state.snapshot ?? sampleSnapshot());

      case 'stream': {
        const token = bearer(req);
        if (token !== null && !accessTokens.has(token)) return json(res, 401, { error: 'UNAUTHORIZED' });
        res.writeHead(200, {
          'content-type': 'text/event-stream; charset=utf-8',
          'cache-control': 'no-store',
          connection: 'keep-alive',
        });
        res.write(': connected\n\n');
        streams.add(res);
        req.on('close', () => streams.delete(res));
        return undefined;
      }
      default:
        return json(res, 404, { error: 'NOT_FOUND' });
    }
  }

  const servers = [];
  for (const host of hosts) {
    const server = createServer((req, res) => {
      handle(req, res).catch((error) => {
        log(`error: ${error?.message ?? error}`);
        if (!res.headersSent) json(res, 500, { error: 'INTERNAL' });
        else res.end();
      });
    });
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, resolve);
      });
      servers.push(server);
      if (port === 0) port = server.address().port;
    } catch (error) {
      // A machine without IPv6 loopback still serves on 127.0.0.1.
      if (host === '::1' && servers.length > 0 && (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT')) continue;
      for (const s of servers) s.close();
      throw error;
    }
  }

  const timer = positionsIntervalMs > 0 ? setInterval(() => pushPositions(), positionsIntervalMs) : null;

  const double = {
    origin: `http://localhost:${port}`,
    port,
    counters,
    requests,
    state,
    /** Queues answers for a route (each used once, or the first one for ever with {repeat: true}). */
    script(route, answers, { repeat = false } = {}) {
      if (!ROUTES.includes(route)) throw new Error(`unknown route ${route}`);
      scripts.set(route, { answers: [...answers], repeat });
    },
    reset() {
      for (const r of ROUTES) counters[r] = 0;
      requests.length = 0;
      scripts.clear();
    },
    issueCode,
    issueTokens,
    revokeAccess: () => accessTokens.clear(),
    hasRefreshToken: (token) => refreshTokens.has(token),
    pushPositions,
    endStreams,
    streamCount: () => streams.size,
    async close() {
      if (timer) clearInterval(timer);
      endStreams();
      await Promise.all(
        servers.map(
          (s) =>
            new Promise((resolve) => {
              s.close(() => resolve());
              s.closeAllConnections?.();
            }),
        ),
      );
    },
  };
  return double;
}

async function main(argv) {
  const demo = argv.includes('--demo');
  const portAt = argv.indexOf('--port');
  const port = portAt >= 0 ? Number(argv[portAt + 1]) : Number(process.env.WEBSITE_DOUBLE_PORT || 3000);
  const double = await startWebsiteDouble({
    port,
    positionsIntervalMs: demo ? 1000 : 0,
    log: (line) => process.stdout.write(`[website-double] ${line}\n`),
  });
  process.stdout.write(`[website-double] listening on ${double.origin}${demo ? ' (demo: positions every 1 s)' : ''}\n`);
  const stop = () => {
    double.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  main(process.argv.slice(2)).catch((error) => {
    process.stderr.write(`[website-double] ${error?.message ?? error}\n`);
    process.exit(1);
  });
}
