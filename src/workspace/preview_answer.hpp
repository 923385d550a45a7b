#pragma once
// What the folder preview answers for one request, apart from the server that carries it: the
// Host check, the read-only methods, and the file of the site a request target names. No Beast
// here, so the rules can be driven directly with any bytes.
#include "core/owned_fd.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The site, held open by its folder's descriptor: every file is opened beneath it in one step, so
// a folder of the site swapped for a link to elsewhere serves nothing from there.
struct PreviewSite {
  OwnedFd fd;
};

struct PreviewAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  bool file = false;
  OwnedFd descriptor;  // a file's body, `size` bytes from its start
  std::uint64_t size = 0;
};

// Only requests addressed to the server's own loopback address are answered: a web page that
// points a name of its own at 127.0.0.1 (DNS rebinding) must not read the folder through it.
bool preview_addressed_here(std::string_view host, unsigned short port);

// The answer for one request as it arrived: the Host check first, then the method and target.
PreviewAnswer answer_preview_request(const PreviewSite& site, unsigned short port, std::string_view host,
                                     std::string_view method, std::string_view target);

}  // namespace vorn
