// The page-side runtime both shells supply before the page's own script:
// window.quorvane.call(name, ...args) and window.quorvane.on(name, handler).
#pragma once

namespace qv::shell {

// Runtime over HTTP: fetch for calls, one EventSource for events. The page
// that was opened with the run's key (or a start ticket) carries the key in
// a meta element placed before this script; the runtime takes it from there
// into memory (and the tab's sessionStorage, for a reload), removes the
// element and the key or ticket from the address bar, and sends it as the
// X-Quorvane-Key header on every call and as the event stream's "key"
// parameter (an EventSource sends no headers of its own). The stream opens
// as soon as the runtime loads and every call waits for it to be open (the
// server subscribes the stream before it sends its headers), so the stream
// gets every event a call causes. A stream that cannot open holds calls back
// at most 3 s.
inline constexpr const char* kWebRuntimeJs = R"JS((() => {
  const handlers = new Map();
  const slot = 'quorvane-key';
  let key = '';
  const given = document.querySelector('meta[name="quorvane-key"]');
  if (given) {
    key = given.getAttribute('content') || '';
    given.remove();
    try { sessionStorage.setItem(slot, key); } catch (e) { /* memory only */ }
  } else {
    try { key = sessionStorage.getItem(slot) || ''; } catch (e) { key = ''; }
  }
  if (location.search) history.replaceState(history.state, '', location.pathname + location.hash);
  const source = new EventSource('/bridge/events?key=' + encodeURIComponent(key));
  const streamReady = new Promise((resolve) => {
    const timer = setTimeout(resolve, 3000);
    const done = () => { clearTimeout(timer); resolve(); };
    source.addEventListener('open', done, { once: true });
    source.addEventListener('error', done, { once: true });
  });
  function listen(name) {
    source.addEventListener(name, (ev) => {
      let value = null;
      try { value = JSON.parse(ev.data); } catch (e) { value = ev.data; }
      for (const h of handlers.get(name) || []) { try { h(value); } catch (e) { console.error(e); } }
    });
  }
  window.quorvane = {
    async call(name, ...args) {
      await streamReady;
      const res = await fetch('/bridge/call/' + encodeURIComponent(name), {
        method: 'POST', credentials: 'omit', cache: 'no-store',
        headers: { 'Content-Type': 'application/json', 'X-Quorvane-Key': key }, body: JSON.stringify(args),
      });
      const body = await res.json();
      if ('error' in body) throw body.error;
      return body.result;
    },
    on(name, handler) {
      if (!handlers.has(name)) { handlers.set(name, []); listen(name); }
      handlers.get(name).push(handler);
      return () => { const l = handlers.get(name); const i = l.indexOf(handler); if (i >= 0) l.splice(i, 1); };
    },
  };
})();
)JS";

// Runtime inside the window: a script message handler with reply for calls,
// events delivered by the shell calling window.quorvane.__emitAll with a
// list of [name, value] in the order they happened.
inline constexpr const char* kGtkRuntimeJs = R"JS((() => {
  const handlers = new Map();
  window.quorvane = {
    async call(name, ...args) {
      const reply = await window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({ name, args }));
      const body = JSON.parse(reply);
      if ('error' in body) throw body.error;
      return body.result;
    },
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
      return () => { const l = handlers.get(name); const i = l.indexOf(handler); if (i >= 0) l.splice(i, 1); };
    },
    __emit(name, value) {
      for (const h of handlers.get(name) || []) { try { h(value); } catch (e) { console.error(e); } }
    },
    __emitAll(events) {
      for (const [name, value] of events) window.quorvane.__emit(name, value);
    },
  };
})();)JS";

}  // namespace qv::shell
