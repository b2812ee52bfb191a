// The script injected into the page before any page script runs. It turns the
// message channel into the bridge object: invoke, the window handle, and event
// listening. Answers arrive as JSON text and are parsed here, so no value is ever
// turned into script source.
#pragma once

#include <string>

namespace shell {

// `NAME_OBJECT` is the global the page sees, `NAME_CHANNEL` the message handler,
// `NAME_EVENT` the hidden function the host calls to deliver an event.
// The page's console.warn and console.error (every level with `all_console_levels`)
// and its uncaught errors are sent on as "console" messages for the program's log,
// besides showing in the page's own console as before.
inline std::string bridge_script(const std::string& object, const std::string& channel,
                                 const std::string& event_function,
                                 bool all_console_levels = false) {
  std::string script = R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.NAME_CHANNEL;
  if (!channel) return;
  const toText = (error) =>
    error && typeof error.message === 'string' ? error.message : String(error);
  const send = (message) =>
    Promise.resolve()
      .then(() => channel.postMessage(JSON.stringify(message)))
      .then(
        (text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null),
        (error) => { throw toText(error); });
  // Any value as text, whatever it is: a hostile toString or toJSON must not
  // break the page's own logging.
  const describe = (value) => {
    try {
      if (typeof value === 'string') return value;
      if (value instanceof Error) return value.name + ': ' + value.message;
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (e) {
      return Object.prototype.toString.call(value);
    }
  };
  const log = (level, text, source) => {
    try {
      Promise.resolve(channel.postMessage(JSON.stringify({ kind: 'console', level, text, source })))
        .catch(() => {});
    } catch (e) { /* the log is never worth a failure of the page */ }
  };
  // Where the page called console.*: the first frame in one of its own files
  // (this script's frames carry no such address). A caller whose console call is
  // its last act leaves no frame (the engine's proper tail calls in strict code),
  // and then a caller further up, or nothing, is named.
  const caller = () => {
    for (const frame of String(new Error().stack || '').split('\n')) {
      const at = frame.slice(frame.indexOf('@') + 1);
      if (/^[a-z][a-z0-9+.-]*:\/\//i.test(at)) return at;
    }
    return '';
  };
  for (const level of LEVELS) {
    const original = console[level];
    if (typeof original !== 'function') continue;
    console[level] = function (...args) {
      log(level, args.map(describe).join(' '), caller());
      return original.apply(this, args);
    };
  }
  window.addEventListener('error', (event) =>
    log('error', 'Uncaught ' + describe(event.error || event.message),
        event.filename ? event.filename + ':' + event.lineno + ':' + event.colno : ''));
  window.addEventListener('unhandledrejection', (event) =>
    log('error', 'Unhandled rejection: ' + describe(event.reason), ''));
  const listeners = new Map();
  Object.defineProperty(window, 'NAME_EVENT', {
    value: function (name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      const data = JSON.parse(payload);
      for (const handler of Array.from(set)) {
        try { handler({ event: name, payload: data }); } catch (e) { console.error(e); }
      }
    },
  });
  const host = Object.freeze({
    invoke: (command, args) =>
      send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    window: Object.freeze({
      close: () => send({ kind: 'close' }).then(() => undefined),
      startDragging: () => send({ kind: 'drag' }).then(() => undefined),
    }),
    event: Object.freeze({
      listen: (name, handler) => {
        if (typeof handler !== 'function') return Promise.reject('handler must be a function');
        const key = String(name);
        if (!listeners.has(key)) listeners.set(key, new Set());
        listeners.get(key).add(handler);
        return Promise.resolve(() => { listeners.get(key).delete(handler); });
      },
    }),
  });
  Object.defineProperty(window, 'NAME_OBJECT', { value: host, enumerable: true });
})();
)JS";
  auto replace = [&](const std::string& from, const std::string& to) {
    for (size_t at = script.find(from); at != std::string::npos;
         at = script.find(from, at + to.size()))
      script.replace(at, from.size(), to);
  };
  replace("NAME_CHANNEL", channel);
  replace("NAME_EVENT", event_function);
  replace("NAME_OBJECT", object);
  replace("LEVELS",
          all_console_levels ? "['error', 'warn', 'info', 'log', 'debug']" : "['error', 'warn']");
  return script;
}

}  // namespace shell
