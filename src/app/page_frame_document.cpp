#include "app/page_frame_scheme.hpp"
#include "core/embedded_file.hpp"

// The document is copied into the program when it is built.
VORN_EMBED_FILE(vorn_page_frame, VORN_PAGE_FRAME);

namespace vorn {

std::string_view page_frame_document() {
  return VORN_EMBEDDED_TEXT(vorn_page_frame);
}

}  // namespace vorn
