// The page interface of the companion: window.__COMPANION__ (see docs/page-interface.md). Injected into the main
// frame of every page before the page's own scripts run, right after qwebchannel.js.
(function () {
  'use strict';
  if (window.__COMPANION__) return;
  var label = __COMPANION_WINDOW_LABEL__;
  var Channel = window.QWebChannel;
  var transport = window.qt && window.qt.webChannelTransport;
  var bridge = null;
  var outbox = [];
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;
  var MAX_CALL_LENGTH = 5 * 1024 * 1024;  // characters; the shell's kMaxCallLength
  var MAX_EMIT_PAYLOAD_LENGTH = 4 * 1024 * 1024;  // characters of an emit's payload as JSON; kMaxEmitPayloadLength
  // Calls in flight (sent, not yet answered) at most. Later calls wait here, in order, and go out as answers come
  // back: a page's burst never stands in the transport ahead of another page's calls by more than these (a few tens
  // of milliseconds of the event loop), and never meets the shell's own bound (kMaxWaitingCalls, past which it
  // answers "busy").
  var MAX_IN_FLIGHT = 128;
  var held = [];  // call texts waiting for room, from heldStart on
  var heldStart = 0;

  // An answer, or an event's header with its payload (JSON text) beside it.
  function deliver(text, payloadText) {
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (message.kind === 'answer') {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value); else call.reject(message.value);
      sendHeld();
    } else if (message.kind === 'event') {
      var payload;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      message.listeners.forEach(function (id) {
        var handler = handlers.get(id);
        if (!handler) return;
        try {
          handler({ event: message.event, id: id, payload: payload });
        } catch (error) {
          setTimeout(function () { throw error; });
        }
      });
    }
  }

  function send(text) {
    if (bridge) bridge.call(text); else outbox.push(text);
  }

  function sendHeld() {
    if (heldStart === held.length) return;
    send(held[heldStart]);
    held[heldStart] = undefined;
    heldStart += 1;
    if (heldStart === held.length) { held = []; heldStart = 0; }
  }

  // Sends the call that `write(id)` writes (its text, or the reason it cannot be sent) and answers its answer.
  function call(write) {
    return new Promise(function (resolve, reject) {
      if (!Channel || !transport) { reject('the companion bridge is not available'); return; }
      var id = nextId++;
      var written;
      try { written = write(id); } catch (error) { reject(String(error)); return; }
      if (written.refusal) { reject(written.refusal); return; }
      var text = written.text;
      // The native side refuses it too, but only after the transport has carried and converted the whole text.
      if (text.length > MAX_CALL_LENGTH) {
        reject('malformed call: ' + text.length + ' characters, more than the ' + MAX_CALL_LENGTH + ' a call may have');
        return;
      }
      var waiting = held.length - heldStart;
      pending.set(id, { resolve: resolve, reject: reject });
      if (pending.size - waiting > MAX_IN_FLIGHT) held.push(text); else send(text);
    });
  }

  if (Channel && transport) {
    new Channel(transport, function (channel) {
      bridge = channel.objects.companion;
      bridge.toPage.connect(deliver);
      var queued = outbox;
      outbox = [];
      queued.forEach(send);
    });
  }

  function invoke(command, args) {
    return call(function (id) {
      var message = { id: id, command: String(command) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = true;
        message.args = Array.prototype.slice.call(bytes);
      } else {
        message.args = args === undefined ? {} : args;
      }
      return { text: JSON.stringify(message) };
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      handlers.set(id, handler);
      return function unlisten() {
        if (!handlers.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).then(function () {});
      };
    });
  }

  function emit(event, payload) {
    return call(function (id) {
      // Written as JSON.stringify would write {id, command, args: {event, payload}}, with the payload's text at hand.
      var eventText = JSON.stringify(event);
      var payloadText = JSON.stringify(payload === undefined ? null : payload);
      // Refused before it is sent, as the native side refuses it (the transport would carry it first).
      if (payloadText !== undefined && payloadText.length > MAX_EMIT_PAYLOAD_LENGTH) {
        return { refusal: 'malformed call: the payload has ' + payloadText.length + ' characters, more than the '
          + MAX_EMIT_PAYLOAD_LENGTH + " an emit's payload may have" };
      }
      var members = [];
      if (eventText !== undefined) members.push('"event":' + eventText);
      if (payloadText !== undefined) members.push('"payload":' + payloadText);
      return { text: '{"id":' + id + ',"command":"plugin:event|emit","args":{' + members.join(',') + '}}' };
    }).then(function () {});
  }

  function windowCall(name, args) {
    return invoke('plugin:window|' + name, args);
  }

  var api = {
    invoke: invoke,
    listen: listen,
    emit: emit,
    window: Object.freeze({
      label: label,
      show: function () { return windowCall('show').then(function () {}); },
      hide: function () { return windowCall('hide').then(function () {}); },
      setFocus: function () { return windowCall('set_focus').then(function () {}); },
      setPosition: function (x, y) { return windowCall('set_position', { x: x, y: y }).then(function () {}); },
      setSize: function (width, height) {
        return windowCall('set_size', { width: width, height: height }).then(function () {});
      },
      currentMonitor: function () { return windowCall('current_monitor'); },
      primaryMonitor: function () { return windowCall('primary_monitor'); }
    })
  };
  Object.defineProperty(window, '__COMPANION__', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})();
