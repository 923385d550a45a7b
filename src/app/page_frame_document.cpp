#include "app/page_frame_scheme.hpp"

// The document is copied into the program when it is built (VORN_PAGE_FRAME names the file; its
// digest in the build flags makes a changed file rebuild this object).
asm(".pushsection .rodata\n"
    "vorn_page_frame_begin:\n"
    ".incbin \"" VORN_PAGE_FRAME "\"\n"
    "vorn_page_frame_end:\n"
    ".popsection\n");

extern "C" const char vorn_page_frame_begin[];
extern "C" const char vorn_page_frame_end[];

namespace vorn {

std::string_view page_frame_document() {
  return std::string_view(vorn_page_frame_begin, vorn_page_frame_end - vorn_page_frame_begin);
}

}  // namespace vorn
