#pragma once
// The `vornpage` scheme: the one fixed document in which the interface shows live pages, served to
// the window `main` only while the interface has live pages switched on.
#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace vorn {

// The document as the program carries it (the interface origin not yet written in).
std::string_view page_frame_document();
// The document with every `location.origin` replaced by the interface origin in single quotes.
std::string page_frame_body(std::string_view interface_origin);

// Answers one request of the scheme. `live` is the page-frame-live flag as read for this request.
shell::SchemeResponse serve_vornpage(const shell::SchemeRequest& request, bool live,
                                     std::string_view interface_origin);

}  // namespace vorn
