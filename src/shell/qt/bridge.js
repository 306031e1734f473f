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

  function deliver(text) {
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (message.kind === 'answer') {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value); else call.reject(message.value);
    } else if (message.kind === 'event') {
      message.listeners.forEach(function (id) {
        var handler = handlers.get(id);
        if (!handler) return;
        try {
          handler({ event: message.event, id: id, payload: message.payload });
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
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
      .then(function () {});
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
