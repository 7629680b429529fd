// The desktop shell's page API, injected before the page's own script runs:
//   window.__PIXMARL__.invoke(cmd, args) -> promise of the command's answer (rejected with its
//                                           rejection text)
//   window.__PIXMARL__.listen(event, handler)  handler({event, payload}) for each event; the
//                                              shell may add fields of its own beside these
//                                              ("close-ask": hasTray, whether a system tray
//                                              shows the program's icon)
// Calls travel as JSON text through the "pixmarl" message handler and come back as one JSON
// envelope {ok, value | error}; events come in through __PIXMARL_DELIVER__, which the shell calls
// with the event name, the payload's JSON text and the JSON text of its own fields.
(function () {
  'use strict';

  const channel = window.webkit.messageHandlers.pixmarl;
  const listeners = new Map();

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return channel.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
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
})();
