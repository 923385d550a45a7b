/*
 * Checks ids against a length and an ASCII character rule, and makes random UUIDs.
 */
#include "core/ids.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace vorn {

bool is_safe_id(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  for (char c : text) {
    // Explicit ranges keep the answer independent of the locale, unlike isalnum.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string new_uuid() {
  // Seeded per thread from the operating system's entropy source.
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string new_uuid_hex() {
  std::string text = new_uuid();
  // 36 characters less 4 hyphens leaves 32.
  std::erase(text, '-');
  return text;
}

}  // namespace vorn
