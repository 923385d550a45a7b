#include "engine/support/fixture_site.hpp"

namespace vorn::testing {

namespace {

standin::Reply html(std::string body, unsigned status = 200) {
  return standin::Reply{status, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}}};
}

// An empty location leaves the header out altogether, which gives /redirect-303-nowhere a 303
// without a target.
standin::Reply redirect(unsigned status, std::string location) {
  standin::Reply reply{status, {}, {}};
  if (!location.empty()) reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

}  // namespace

FixtureSite::FixtureSite() {
  auto& s = server_;
  s.route("GET", "/", [](const standin::Request&) {
    return html("<!doctype html><title>Fixture home</title><h1>Home</h1><a href=\"/second\">Second</a>");
  });
  s.route("GET", "/second", [](const standin::Request&) { return html("<!doctype html><title>Second</title><p>Two"); });
  // The cookie names no Domain, so it stays with the host that set it: one from a.test is not sent
  // to b.test. It has no expiry and is not HttpOnly, so page scripts can read it.
  s.route("GET", "/set-cookie", [](const standin::Request&) {
    auto reply = html("<!doctype html><title>Cookie</title>");
    reply.headers.emplace_back("Set-Cookie", "fixture=1; Path=/");
    return reply;
  });
  // Plain text keeps posted markup from being rendered as a page.
  s.route("POST", "/echo", [](const standin::Request& request) {
    return standin::Reply{200, request.body, {{"Content-Type", "text/plain"}}};
  });
  // Browsers follow a 302 or 303 after a POST with a GET, so those lead to /second, a GET route. A
  // 307 repeats the POST with its body, so it has to lead to /echo.
  s.route("POST", "/redirect-302", [](const standin::Request&) { return redirect(302, "/second"); });
  s.route("POST", "/redirect-303", [](const standin::Request&) { return redirect(303, "/second"); });
  s.route("POST", "/redirect-307", [](const standin::Request&) { return redirect(307, "/echo"); });
  s.route("POST", "/redirect-303-nowhere", [](const standin::Request&) { return redirect(303, ""); });
  s.route("GET", "/redirect-302", [](const standin::Request&) { return redirect(302, "/second"); });
  s.route("GET", "/redirect-away", [this](const standin::Request&) { return redirect(302, url("b", "/second")); });
  // Chromium would show text/plain in the tab; the attachment disposition makes it a download
  // named report.txt.
  s.route("GET", "/attachment", [](const standin::Request&) {
    return standin::Reply{200, "quarterly numbers\n",
                          {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"report.txt\""}}};
  });
  s.route("GET", "/slow", [](const standin::Request&) {
    auto reply = html("<!doctype html><title>Slow</title>");
    reply.delay = std::chrono::seconds(3);
    return reply;
  });
  // The windows open without a click, so popup blocking must be off, as the rig's launch flag
  // arranges. With n=2 the page opens /second?0 and /second?1; without n it opens three.
  s.route("GET", "/popups", [](const standin::Request& request) {
    std::string count = request.query_value("n").value_or("3");
    return html("<!doctype html><title>Popups</title><script>for (let i = 0; i < " + count +
                "; i++) window.open('/second?' + i, '_blank');</script>");
  });
  s.route("GET", "/framed", [this](const standin::Request& request) {
    std::string other = url(request.query_value("site").value_or("other"), "/inner");
    return html("<!doctype html><title>Outer</title><iframe src=\"" + other + "\"></iframe>");
  });
  s.route("GET", "/inner", [](const standin::Request&) { return html("<!doctype html><title>Inner</title><p>inner"); });
  // confirm() blocks the page's script, so window.answer exists only once the dialog has been
  // answered.
  s.route("GET", "/dialog", [](const standin::Request&) {
    return html("<!doctype html><title>Dialog</title><script>window.answer = confirm('Sure?');</script>");
  });
  // The form is submitted while the page is still loading, and /echo then shows its body, a=1.
  s.route("GET", "/form", [](const standin::Request&) {
    return html(
        "<!doctype html><title>Form</title><form method=post action=/echo><input name=a value=1></form>"
        "<script>document.forms[0].submit()</script>");
  });
  // The page, its worker and its shared worker each send a request every 100 ms. The empty catch
  // keeps the timers free of unhandled rejections when requests are refused. Setting onmessage
  // also starts the shared worker's port, so sharedKinds resolves with its one message.
  s.route("GET", "/ticking", [](const standin::Request&) {
    return html(
        "<!doctype html><title>Ticking</title><script>"
        "setInterval(() => fetch('/tick-page').catch(() => {}), 100);"
        "new Worker('/ticker.js');"
        "const shared = new SharedWorker('/shared-ticker.js');"
        "window.sharedKinds = new Promise(r => { shared.port.onmessage = e => r(e.data); });"
        "</script>");
  });
  // Ticks, and tells each page that connects which socket classes it has.
  s.route("GET", "/shared-ticker.js", [](const standin::Request&) {
    // The message is a single comma-joined string, such as "function,function,undefined", where
    // "undefined" marks a class the worker lacks.
    return standin::Reply{200,
                          "setInterval(() => fetch('/tick-shared').catch(() => {}), 100);"
                          "onconnect = e => e.ports[0].postMessage("
                          "[typeof WebSocket, typeof WebTransport, typeof RTCPeerConnection].join());",
                          {{"Content-Type", "text/javascript"}}};
  });
  s.route("GET", "/ticker.js", [](const standin::Request&) {
    return standin::Reply{200, "setInterval(() => fetch('/tick-worker').catch(() => {}), 100);",
                          {{"Content-Type", "text/javascript"}}};
  });
  // Workers whose script runs only in promise reactions: each request starts the next as soon as
  // it is answered or refused, so a pause always lands inside a reaction.
  s.route("GET", "/chaining", [](const standin::Request&) {
    return html(
        "<!doctype html><title>Chaining</title><script>"
        "new Worker('/chainer.js?to=/chain-worker');"
        "new SharedWorker('/chainer.js?to=/chain-shared');"
        "</script>");
  });
  // One script serves both kinds of worker: it reads its target from its own address, so
  // ?to=/chain-worker makes it request /chain-worker. catch stands before then(next) so that a
  // refused request continues the chain too.
  s.route("GET", "/chainer.js", [](const standin::Request&) {
    return standin::Reply{200,
                          "const to = new URL(location.href).searchParams.get('to');"
                          "const next = () => fetch(to).catch(() => {}).then(next);"
                          "next();",
                          {{"Content-Type", "text/javascript"}}};
  });
  // Registering needs a secure context: open it on 127.0.0.1, not a .test name.
  s.route("GET", "/service-worker", [](const standin::Request&) {
    return html(
        "<!doctype html><title>Worker</title><script>"
        "window.registered = navigator.serviceWorker.register('/sw.js').then(() => 'registered', () => 'failed');"
        "</script>");
  });
  // The listener never calls respondWith, so requests go on to the network as usual. Served from
  // the root, the worker's scope covers the whole host.
  s.route("GET", "/sw.js", [](const standin::Request&) {
    return standin::Reply{200, "self.addEventListener('fetch', () => {});", {{"Content-Type", "text/javascript"}}};
  });
  // A 204 has no body, so each tick is complete at once and only its count matters.
  for (const char* tick : {"/tick-page", "/tick-worker", "/tick-shared", "/chain-worker", "/chain-shared"})
    s.route("GET", tick, [](const standin::Request&) { return standin::Reply{204, {}, {}}; });
}

std::string FixtureSite::url(const std::string& site, const std::string& path) const {
  return "http://" + site + ".test:" + std::to_string(server_.port()) + path;
}

}  // namespace vorn::testing
