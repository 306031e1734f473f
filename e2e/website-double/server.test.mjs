// The website double on its own: the routes the program and its pages use, scripted failures and counters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWebsiteDouble, EMBEDDED_ORIGIN } from './server.mjs';

let site;
before(async () => {
  site = await startWebsiteDouble({ port: 0, hosts: ['127.0.0.1'] });
});
after(async () => site?.close());

const url = (path) => `http://127.0.0.1:${site.port}${path}`;
const post = (path, body, headers = {}) =>
  fetch(url(path), { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body) });

test('the sign-in start redirects to the loopback callback with a code and the state', async () => {
  const response = await fetch(url('/api/auth/companion/start?port=43210&state=abcd'), { redirect: 'manual' });
  assert.equal(response.status, 302);
  const target = new URL(response.headers.get('location'));
  assert.equal(target.origin, 'http://127.0.0.1:43210');
  assert.equal(target.searchParams.get('state'), 'abcd');
  const exchanged = await post('/api/companion/login/exchange', { code: target.searchParams.get('code') });
  assert.equal(exchanged.status, 200);
  const tokens = await exchanged.json();
  assert.deepEqual(Object.keys(tokens).sort(), ['expiresInSeconds', 'refreshExpiresInSeconds', 'refreshToken', 'token']);
  // A code is good once.
  assert.equal((await post('/api/companion/login/exchange', { code: target.searchParams.get('code') })).status, 401);
});

test('refuses a start without a port or state', async () => {
  for (const q of ['', '?port=1', '?state=x', '?port=99999&state=x', '?port=evil.example&state=x']) {
    assert.equal((await fetch(url(`/api/auth/companion/start${q}`), { redirect: 'manual' })).status, 400, q);
  }
});

test('refresh tokens rotate', async () => {
  const first = site.issueTokens();
  const renewed = await (await post('/api/companion/login/refresh', { refreshToken: first.refreshToken })).json();
  assert.notEqual(renewed.refreshToken, first.refreshToken);
  assert.equal((await post('/api/companion/login/refresh', { refreshToken: first.refreshToken })).status, 401);
});

test('the voice token, snapshot and stream need a good access token', async () => {
  const { token } = site.issueTokens();
  const auth = { authorization: `Bearer ${token}` };
  assert.equal((await post('/api/voice/token', { channel: 'proximity' })).status, 401);
  const voice = await (await post('/api/voice/token', { channel: 'proximity' }, auth)).json();
  assert.equal(typeof voice.serverUrl, 'string');
  assert.equal(typeof voice.participantToken, 'string');
  site.state.inParty = false;
  const party = await post('/api/voice/token', { channel: 'party' }, auth);
  assert.deepEqual([party.status, await party.json()], [409, { error: 'PARTY_REQUIRED' }]);
  site.state.inParty = true;
  const snapshot = await (await fetch(url('/api/map/snapshot'), { headers: auth })).json();
  assert.equal(typeof snapshot.refreshAfterSeconds, 'number');
  assert.ok(Array.isArray(snapshot.party.members));
  site.revokeAccess();
  assert.equal((await fetch(url('/api/map/snapshot'), { headers: auth })).status, 401);
});

test('the positions stream carries pushed events', async () => {
  const controller = new AbortController();
  const response = await fetch(url('/api/positions/stream'), { signal: controller.signal });
  assert.equal(response.headers.get('content-type'), 'text/event-stream; charset=utf-8');
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  while (site.streamCount() === 0) await new Promise((r) => setTimeout(r, 10));
  const pushed = site.pushPositions();
  let text = '';
  while (!text.includes('event: positions')) text += decoder.decode((await reader.read()).value, { stream: true });
  while (!text.endsWith('\n\n')) text += decoder.decode((await reader.read()).value, { stream: true });
  const data = JSON.parse(text.split('data: ')[1]);
  assert.deepEqual(data, pushed);
  controller.abort();
});

test('scripted answers, counters and CORS for the embedded origin', async () => {
  site.reset();
  site.script('refresh', [{ status: 500 }, { text: '<html>oops</html>' }]);
  assert.equal((await post('/api/companion/login/refresh', { refreshToken: 'x' })).status, 500);
  const html = await post('/api/companion/login/refresh', { refreshToken: 'x' });
  assert.equal(html.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal((await post('/api/companion/login/refresh', { refreshToken: 'x' })).status, 401);
  assert.equal(site.counters.refresh, 3);

  const preflight = await fetch(url('/api/voice/token'), {
    method: 'OPTIONS',
    headers: { origin: EMBEDDED_ORIGIN, 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type' },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), EMBEDDED_ORIGIN);
  assert.match(preflight.headers.get('access-control-allow-headers'), /authorization/);
  const foreign = await fetch(url('/'), { headers: { origin: 'https://evil.example' } });
  assert.equal(foreign.headers.get('access-control-allow-origin'), null);
});

test('the page reads the fragment as text', async () => {
  const page = await (await fetch(url('/'))).text();
  assert.match(page, /companion-bindings=/);
  assert.match(page, /textContent/);
  assert.doesNotMatch(page, /innerHTML/);
});
