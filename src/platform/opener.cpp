#include "platform/opener.hpp"

#include <gio/gio.h>

namespace vorn {
namespace {

class DesktopOpener final : public Opener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string sentence = error ? error->message : "no application opens this address";
    g_clear_error(&error);
    return std::unexpected(std::move(sentence));
  }
};

}  // namespace

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace vorn
