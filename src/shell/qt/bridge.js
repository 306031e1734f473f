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
  var MAX_CALL_LENGTH = 16 * 1024 * 1024;  // characters; the shell's kMaxCallLength
  var MAX_EMIT_PAYLOAD_LENGTH = 4 * 1024 * 1024;  // characters of an emit's payload as JSON; kMaxEmitPayloadLength
  var MAX_WAITING_CALLS = 1024;  // calls sent and not yet answered; the shell's kMaxWaitingCalls

  // An answer, or an event's header with its payload (JSON text) beside it.
  function deliver(text, payloadText) {
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (message.kind === 'answer') {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value); else call.reject(message.value);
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
    return new Promise(function (resolve, reject) {
      if (!Channel || !transport) { reject('the companion bridge is not available'); return; }
      // Past the bound the native side would answer so too, but only after the transport had carried each call.
      if (pending.size >= MAX_WAITING_CALLS) {
        reject('busy: a page may have at most ' + MAX_WAITING_CALLS + ' calls waiting');
        return;
      }
      var id = nextId++;
      var message = { id: id, command: String(command) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = true;
        message.args = Array.prototype.slice.call(bytes);
      } else {
        message.args = args === undefined ? {} : args;
      }
      var text;
      try { text = JSON.stringify(message); } catch (error) { reject(String(error)); return; }
      // The native side refuses it too, but only after the transport has carried and converted the whole text.
      if (text.length > MAX_CALL_LENGTH) {
        reject('malformed call: ' + text.length + ' characters, more than the ' + MAX_CALL_LENGTH + ' a call may have');
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      send(text);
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
    var value = payload === undefined ? null : payload;
    var text;
    try { text = JSON.stringify(value); } catch (error) { return Promise.reject(String(error)); }
    // Refused before it is sent, as the native side refuses it (the transport would carry it first).
    if (text !== undefined && text.length > MAX_EMIT_PAYLOAD_LENGTH) {
      return Promise.reject('malformed call: the payload has ' + text.length + ' characters, more than the '
        + MAX_EMIT_PAYLOAD_LENGTH + " an emit's payload may have");
    }
    return invoke('plugin:event|emit', { event: event, payload: value }).then(function () {});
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
