// The bridge's own side of the page interface (see docs/page-interface.md). Runs in a script world of its own in
// the main frame, with Qt's qwebchannel.js before it: the web channel's transport lives only here, so the page's
// scripts can reach the program through nothing but the calls they hand to this world (bridge.js does that for
// them), and this world decides how much of them crosses at once.
(function () {
  'use strict';
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport || !window.QWebChannel) return;
  // From the page: "<page's id>:<the call after its id>", several joined by U+0000 (which JSON text never holds).
  var CALL_EVENT = 'companion-bridge-call';
  // To the page: "<page's id> <the answer>", or an event's header, "\n" and its payload.
  var PAGE_EVENT = 'companion-bridge-page';
  var ANSWER_START = '{"kind":"answer","id":';  // as the program writes every answer
  var MAX_CALL_LENGTH = 5 * 1024 * 1024;  // characters; the shell's kMaxCallLength
  // What may be in flight (sent, not yet answered) at once: calls, and their characters (one call of any allowed
  // length goes when nothing else is in flight). Later calls wait here, in order, and go as answers come back: a
  // page's burst, by number or by size, never stands ahead of another page's calls by more than these.
  var MAX_IN_FLIGHT = 128;
  var MAX_IN_FLIGHT_LENGTH = MAX_CALL_LENGTH;
  var LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  var LONE_SURROGATES = new RegExp(LONE_SURROGATE.source, 'g');

  // Names this document to the program: a new document is a new token, whatever loads come and go around it.
  var documentToken = (function () {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  })();

  var bridge = null;
  var nextId = 1;
  var inFlight = new Map();  // own id -> {pageId, length}
  var inFlightLength = 0;
  var held = [];  // {pageId, body} waiting for room, from heldStart on
  var heldStart = 0;

  function toPage(text) {
    window.dispatchEvent(new CustomEvent(PAGE_EVENT, { detail: text }));
  }

  function refuse(pageId, reason) {
    toPage(pageId + ' ' + JSON.stringify({ kind: 'answer', id: pageId, ok: false, value: reason }));
  }

  // Lone surrogates would not survive the transport's conversion: they become U+FFFD here, as the program reads
  // an escaped one.
  function wellFormed(text) {
    return LONE_SURROGATE.test(text) ? text.replace(LONE_SURROGATES, '\uFFFD') : text;
  }

  function fits(length) {
    return inFlight.size === 0
      || (inFlight.size < MAX_IN_FLIGHT && inFlightLength + length <= MAX_IN_FLIGHT_LENGTH);
  }

  function send(call) {
    var id = nextId++;
    var text = '{"id":' + id + ',' + call.body;
    inFlight.set(id, { pageId: call.pageId, length: text.length });
    inFlightLength += text.length;
    bridge.call(documentToken, text);
  }

  function sendHeld() {
    if (!bridge) return;
    while (heldStart < held.length) {
      var call = held[heldStart];
      if (!fits(call.body.length)) return;
      held[heldStart] = undefined;
      heldStart += 1;
      send(call);
    }
    held = [];
    heldStart = 0;
  }

  function take(detail) {
    if (typeof detail !== 'string') return;
    var colon = detail.indexOf(':');
    var pageId = colon > 0 && colon < 17 ? Number(detail.slice(0, colon)) : NaN;
    if (!Number.isSafeInteger(pageId)) return;  // nothing to answer
    var body = detail.slice(colon + 1);
    var length = body.length + 8 + String(nextId).length;
    if (length > MAX_CALL_LENGTH) {
      refuse(pageId, 'malformed call: ' + length + ' characters, more than the ' + MAX_CALL_LENGTH
        + ' a call may have');
      return;
    }
    var call = { pageId: pageId, body: wellFormed(body) };
    if (bridge && heldStart === held.length && fits(call.body.length)) send(call); else held.push(call);
  }

  // An answer, or an event's header with its payload (JSON text) beside it; an answer's `payload` is the document
  // it is meant for.
  function fromProgram(text, payload) {
    if (text.lastIndexOf(ANSWER_START, 0) !== 0) {
      toPage(text + '\n' + payload);
      return;
    }
    if (payload !== documentToken) return;  // meant for the document before this one
    var id = parseInt(text.slice(ANSWER_START.length, text.indexOf(',', ANSWER_START.length)), 10);
    var call = inFlight.get(id);
    if (!call) return;
    inFlight.delete(id);
    inFlightLength -= call.length;
    toPage(call.pageId + ' ' + text);  // the page reads its own id in front, and the answer's other members
    sendHeld();
  }

  window.addEventListener(CALL_EVENT, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    if (detail.indexOf('\u0000') < 0) take(detail); else detail.split('\u0000').forEach(take);
  });

  new window.QWebChannel(transport, function (channel) {
    bridge = channel.objects.companion;
    bridge.toPage.connect(fromProgram);
    bridge.open(documentToken);
    sendHeld();
  });
})();
