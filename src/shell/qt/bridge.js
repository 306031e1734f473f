// The page interface of the companion: window.__COMPANION__ (see docs/page-interface.md). Injected into the main
// frame of every page before the page's own scripts run. It writes the page's calls and hands them to the bridge's
// own script world (bridge_world.js), which alone reaches the program; answers and events come back the same way.
(function () {
  'use strict';
  if (window.__COMPANION__) return;
  var label = __COMPANION_WINDOW_LABEL__;
  var CALL_EVENT = 'companion-bridge-call';
  var PAGE_EVENT = 'companion-bridge-page';
  // Taken now, before any page script could replace them.
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var soon = queueMicrotask.bind(window);
  var MAX_EMIT_PAYLOAD_LENGTH = 4 * 1024 * 1024;  // characters of an emit's payload as JSON; kMaxEmitPayloadLength
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;
  // The calls of the current turn of the page's scripts, handed on together (one hop between the worlds) when the
  // turn's script has run.
  var outgoing = null;

  function handOn() {
    var calls = outgoing;
    outgoing = null;
    dispatch.call(window, new Custom(CALL_EVENT, { detail: calls.join('\u0000') }));
  }

  // "<id of the call> <its answer>", or an event's header, "\n" and its payload (JSON text).
  function deliver(text) {
    if (typeof text !== 'string') return;
    if (text.charCodeAt(0) !== 123 /* { */) {
      var space = text.indexOf(' ');
      var id = Number(text.slice(0, space));
      var call = pending.get(id);
      if (!call) return;
      var answer;
      try { answer = parse(text.slice(space + 1)); } catch (e) { return; }
      pending.delete(id);
      if (answer.ok) call.resolve(answer.value); else call.reject(answer.value);
      return;
    }
    var cut = text.indexOf('\n');
    var message;
    try { message = parse(text.slice(0, cut)); } catch (e) { return; }
    if (message.kind === 'event' && cut >= 0) {
      var payload;
      try { payload = parse(text.slice(cut + 1)); } catch (e) { return; }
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
  window.addEventListener(PAGE_EVENT, function (event) { deliver(event.detail); });

  // Sends the call that `write()` writes (its members after the id, or the reason it cannot be sent) and answers
  // its answer.
  function call(write) {
    return new Promise(function (resolve, reject) {
      var written;
      try { written = write(); } catch (error) { reject(String(error)); return; }
      if (written.refusal) { reject(written.refusal); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      if (outgoing === null) {
        outgoing = [];
        soon(handOn);
      }
      outgoing.push(id + ':' + written.body);
    });
  }

  function invoke(command, args) {
    return call(function () {
      var message = { command: String(command) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = true;
        message.args = Array.prototype.slice.call(bytes);
      } else {
        message.args = args === undefined ? {} : args;
      }
      return { body: stringify(message).slice(1) };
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
    return call(function () {
      // Written as JSON.stringify would write {command, args: {event, payload}}, with the payload's text at hand.
      var eventText = stringify(event);
      var payloadText = stringify(payload === undefined ? null : payload);
      // Refused before it is sent, as the program refuses it.
      if (payloadText !== undefined && payloadText.length > MAX_EMIT_PAYLOAD_LENGTH) {
        return { refusal: 'malformed call: the payload has ' + payloadText.length + ' characters, more than the '
          + MAX_EMIT_PAYLOAD_LENGTH + " an emit's payload may have" };
      }
      var members = [];
      if (eventText !== undefined) members.push('"event":' + eventText);
      if (payloadText !== undefined) members.push('"payload":' + payloadText);
      return { body: '"command":"plugin:event|emit","args":{' + members.join(',') + '}}' };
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
