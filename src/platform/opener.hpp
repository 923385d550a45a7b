#pragma once
// Opening an address in the user's default application (the browser for web addresses).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vorn {

struct OpenFileFailure {
  bool no_application = false;  // nothing is set to open files of this kind
  std::string sentence;         // the system's own, otherwise
};

class Opener {
 public:
  virtual ~Opener() = default;
  // The failure is the system's own sentence.
  virtual std::expected<void, std::string> open(const std::string& uri) = 0;
  // A local file in the default application for its kind. Layers that only know addresses are
  // handed its file: address.
  virtual std::expected<void, OpenFileFailure> open_file(const std::filesystem::path& path);
};

// GIO's default application for the address's scheme (what xdg-open would use).
std::shared_ptr<Opener> make_desktop_opener();

}  // namespace vorn
