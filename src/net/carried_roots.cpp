#include "net/tls_settings.hpp"

// The public roots are copied into the program when it is built (VORN_CARRIED_ROOTS names the
// file; its digest in the build flags makes a changed file rebuild this object).
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "vorn_carried_roots_begin:\n"
    ".incbin \"" VORN_CARRIED_ROOTS "\"\n"
    "vorn_carried_roots_end:\n"
    ".popsection\n");

extern "C" const char vorn_carried_roots_begin[];
extern "C" const char vorn_carried_roots_end[];

namespace vorn {

std::string_view carried_roots_pem() {
  return std::string_view(vorn_carried_roots_begin, vorn_carried_roots_end - vorn_carried_roots_begin);
}

}  // namespace vorn
