#pragma once
// The pages engine tests load, served on 127.0.0.1 under any *.test name (Chromium maps them):
// plain pages, cookies, echoed posts, redirects, an attachment, a slow page, and pages that open
// windows, frame another site, ask a dialog, post a form at once, or keep timers, a worker and a shared worker ticking.
#include "standin/standin.hpp"

#include <string>

namespace vorn::testing {

class FixtureSite {
 public:
  FixtureSite();
  // "http://<name>.test:PORT" + path
  std::string url(const std::string& site, const std::string& path) const;
  standin::Server& server() { return server_; }
  std::size_t count(const std::string& path) const { return server_.count("GET", path); }

 private:
  standin::Server server_;
};

}  // namespace vorn::testing
