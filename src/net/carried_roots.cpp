#include "net/tls_settings.hpp"

#include "core/embedded_file.hpp"

// The public roots are copied into the program when it is built.
VORN_EMBED_FILE(vorn_carried_roots, VORN_CARRIED_ROOTS);

namespace vorn {

std::string_view carried_roots_pem() {
  return VORN_EMBEDDED_TEXT(vorn_carried_roots);
}

}  // namespace vorn
