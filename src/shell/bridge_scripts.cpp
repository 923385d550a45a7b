/*
 * Builds the JavaScript texts that join a page to the application. A call starts in the page
 * script's invoke, crosses to the relay as a DOM event, goes on to the WebKit message handler, and
 * its envelope comes back as a reply event matched by id. Application events take the other way:
 * the delivery body calls the relay's __vornDeliver, which dispatches them to the page script's
 * listeners. The templates share the event names, the id and the name-newline-payload layout, so a
 * change to one of these must be made on both sides.
 */
#include "shell/bridge_scripts.hpp"

#include "core/json.hpp"
#include "shell/channel.hpp"

namespace vorn::shell {
namespace {

// Substitutes each "@NAME@" with a JavaScript string literal (JSON text) of its value.
std::string fill(std::string_view source, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(source);
  for (const auto& [name, value] : values) {
    const std::string token = "@" + std::string(name) + "@";
    // The literal brings its own quotes and escapes, so templates write the token bare. A timeout
    // of 1200 becomes "1200" in quotes, which is why numeric places wrap the token in Number().
    const std::string literal = dump_compact(Json(std::string(value)));
    // The search goes on after the inserted literal, so a value that contains its own token cannot
    // make the loop run forever.
    for (auto at = out.find(token); at != std::string::npos; at = out.find(token, at + literal.size())) {
      out.replace(at, token.size(), literal);
    }
  }
  return out;
}

// Each invoke takes the next id and parks its resolver in pending until the reply with that id
// removes it; the promise resolves for failures too, with ok false. A kept event without a
// listener is stored as { payload }, so that even a null payload counts as waiting, and a second
// one overwrites the first. The next listen for that name takes it in a microtask, after listen
// has returned its unsubscribe function. Each listen wraps its handler anew, so one handler
// registered twice is called twice and each unsubscribe removes only its own entry.
constexpr std::string_view page_script = R"JS((() => {
  'use strict';
  if (window.top !== window || location.origin !== @ORIGIN@) return;
  const pending = new Map();
  const listeners = new Map();
  // A link that started the application, or the word that the page was loaded again after its
  // process ended, arrives before the interface listens: the last one waits.
  const kept = new Map([['deep-link', undefined], ['interface-restored', undefined]]);
  let nextId = 0;
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener('vorn-native:reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const resolve = pending.get(reply.id);
    if (!resolve) return;
    pending.delete(reply.id);
    resolve(reply.envelope);
  });
  document.addEventListener('vorn-native:event', (event) => {
    if (typeof event.detail !== 'string') return;
    // The event's name, a line end, then its payload's JSON text as the application made it.
    const nameEnd = event.detail.indexOf('\n');
    if (nameEnd < 0) return;
    const name = event.detail.slice(0, nameEnd);
    let payload;
    try { payload = JSON.parse(event.detail.slice(nameEnd + 1)); } catch { return; }
    if (kept.has(name) && !(listeners.get(name)?.size)) {
      kept.set(name, { payload });
      return;
    }
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try { handler(payload); } catch (error) { queueMicrotask(() => { throw error; }); }
    }
  });
  const invoke = (name, args) => new Promise((resolve) => {
    const id = ++nextId;
    let detail;
    try {
      detail = JSON.stringify({ id, name: String(name), args: args ?? {} });
    } catch (error) {
      resolve({ ok: false, error: 'the arguments could not be sent: ' + String(error && error.message) });
      return;
    }
    pending.set(id, resolve);
    send('vorn-native:call', detail);
  });
  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    const waiting = kept.get(name);
    if (waiting) {
      kept.set(name, undefined);
      queueMicrotask(() => entry(waiting.payload));
    }
    return () => { set.delete(entry); };
  };
  Object.defineProperty(window, '__VORN_NATIVE__', {
    value: Object.freeze({ invoke, listen, caretBlinkTimeoutMs: Number(@CARET_BLINK_TIMEOUT_MS@) }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// The key is added here and the page's id stays behind in the closure, so the application sees
// exactly key, name and args. The answer is expected as a rejection of postMessage, so a fulfilled
// promise means that no envelope came. An error text that does not parse to an object with a
// boolean ok becomes the error of a failure envelope. Line ends in an event's name turn into
// spaces because the page script splits at the first one; the payload may hold as many as it
// likes.
constexpr std::string_view relay_script = R"JS((() => {
  'use strict';
  if (window.top !== window || location.origin !== @ORIGIN@) return;
  const key = @KEY@;
  const handler = window.webkit.messageHandlers[@HANDLER@];
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener('vorn-native:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    const answer = (envelope) => send('vorn-native:reply', JSON.stringify({ id: call.id, envelope }));
    let message;
    try {
      message = JSON.stringify({ key, name: call.name, args: call.args });
    } catch {
      answer({ ok: false, error: 'the arguments could not be sent' });
      return;
    }
    // Refused here, before it is handed to the application at all.
    if (message.length > Number(@MAX_BYTES@)) {
      answer({ ok: false, error: 'the call is too large' });
      return;
    }
    // The application's envelope comes as the rejection's message; anything else is WebKit's own.
    const envelopeIn = (error) => {
      const text = String((error && error.message) || error);
      try {
        const envelope = JSON.parse(text);
        if (envelope && typeof envelope === 'object' && typeof envelope.ok === 'boolean') return envelope;
      } catch {}
      return { ok: false, error: text };
    };
    handler.postMessage(message).then(
      () => answer({ ok: false, error: 'the application did not answer' }),
      (error) => answer(envelopeIn(error)));
  });
  // Passed on as it came, without a second coat of JSON: a flood's payloads are the page's biggest
  // texts, and escaping each again, then reading it twice, cost the page as much as showing them.
  Object.defineProperty(globalThis, '__vornDeliver', {
    value: (name, payload) => send('vorn-native:event', String(name).replace(/\n/g, ' ') + '\n' + String(payload)),
    writable: false, configurable: false,
  });
})();
)JS";

// Returns false when the document has another origin or the relay has not defined __vornDeliver
// there, and true once the event was dispatched, whether or not a listener took it.
constexpr std::string_view delivery_body = R"JS(
if (location.origin !== @ORIGIN@ || typeof globalThis.__vornDeliver !== 'function') return false;
globalThis.__vornDeliver(name, payload);
return true;
)JS";

}  // namespace

std::string bridge_page_script(std::string_view origin, long long caret_blink_timeout_ms) {
  const std::string timeout = std::to_string(caret_blink_timeout_ms);
  return fill(page_script, {{"ORIGIN", origin}, {"CARET_BLINK_TIMEOUT_MS", timeout}});
}

std::string bridge_relay_script(std::string_view origin, std::string_view key) {
  // Goes in as text like the other values: 256 << 20 gives "268435456", which the relay turns back
  // with Number(). The relay measures the whole message, key included.
  const std::string max_bytes = std::to_string(max_channel_message_bytes);
  return fill(relay_script, {{"ORIGIN", origin}, {"KEY", key}, {"HANDLER", channel_handler}, {"MAX_BYTES", max_bytes}});
}

std::string event_delivery_body(std::string_view origin) { return fill(delivery_body, {{"ORIGIN", origin}}); }

}  // namespace vorn::shell
