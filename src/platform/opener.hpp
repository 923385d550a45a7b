#pragma once
// Opening an address in the user's default application (the browser for web addresses).
#include <expected>
#include <memory>
#include <string>

namespace vorn {

class Opener {
 public:
  virtual ~Opener() = default;
  // The failure is the system's own sentence.
  virtual std::expected<void, std::string> open(const std::string& uri) = 0;
};

// GIO's default application for the address's scheme (what xdg-open would use).
std::shared_ptr<Opener> make_desktop_opener();

}  // namespace vorn
