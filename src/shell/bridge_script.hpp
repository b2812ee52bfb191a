// The script injected into the page before any page script runs. It turns the
// message channel into the bridge object: invoke, the window handle, and event
// listening. Answers arrive as JSON text and are parsed here, so no value is ever
// turned into script source.
#pragma once

#include <string>

namespace shell {

// `NAME_OBJECT` is the global the page sees, `NAME_CHANNEL` the message handler,
// `NAME_EVENT` the hidden function the host calls to deliver an event.
inline std::string bridge_script(const std::string& object, const std::string& channel,
                                 const std::string& event_function) {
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
  return script;
}

}  // namespace shell
