// The desktop shell's page API, injected before the page's own script runs:
//   window.__PIXMARL__.invoke(cmd, args) -> promise of the command's answer (rejected with its
//                                           rejection text)
//   window.__PIXMARL__.listen(event, handler)  handler({event, payload}) for each event; the
//                                              shell may add fields of its own beside these
//                                              ("close-ask": hasTray, whether a system tray
//                                              shows the program's icon)
// Calls travel as JSON text {id, cmd, args} through the "pixmarl" message handler. The shell
// answers each later, whenever its command is done, by calling __PIXMARL_ANSWER__ with the call's
// id and one JSON envelope {ok, value | error}; events come in through __PIXMARL_DELIVER__, which
// it calls with the event name, the payload's JSON text and the JSON text of its own fields.
// Both travel as arguments of a function call, never as values the shell keeps from the page's
// message: such values belong to a JavaScript context that WebKit may replace while a call waits
// (a file dialog left open).
(function () {
  'use strict';

  const channel = window.webkit.messageHandlers.pixmarl;
  const listeners = new Map();
  const waiting = new Map();
  // Ids of this document's calls start with a random part of their own, so that an answer meant
  // for a page shown before this one in the window is never taken for one of this page's.
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36))
    .join('');
  let calls = 0;

  function invoke(cmd, args) {
    const id = page + ':' + (calls += 1);
    let message;
    try {
      message = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      channel.postMessage(message);
    });
  }

  function answer(id, envelopeText) {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    const envelope = JSON.parse(envelopeText);
    if (envelope.ok) call.resolve(envelope.value);
    else call.reject(envelope.error);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  function deliver(event, payloadText, fieldsText) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of handlers.slice()) {
      // Each handler gets its own copy, so one cannot change what the next one sees.
      try {
        const fields = fieldsText ? JSON.parse(fieldsText) : {};
        handler(Object.assign(fields, { event, payload: JSON.parse(payloadText) }));
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__PIXMARL__', {
    value: Object.freeze({ invoke, listen }),
  });
  Object.defineProperty(window, '__PIXMARL_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__PIXMARL_ANSWER__', { value: answer });
})();
