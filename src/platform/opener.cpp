/*
 * Opens addresses and local files in the user's default application through GIO. Addresses go
 * straight to GIO, while the desktop opener handles a file in steps, from content type to
 * application to launch, so that it can tell a missing application from other failures. The base
 * class instead turns the path into a file: address and passes it to the opener's own address
 * method.
 */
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

  std::expected<void, OpenFileFailure> open_file(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr,
                                        &error);
    GAppInfo* app = nullptr;
    if (info) {
      if (const char* type = g_file_info_get_content_type(info)) app = g_app_info_get_default_for_type(type, FALSE);
      g_object_unref(info);
    }
    std::expected<void, OpenFileFailure> result;
    // An error at this point comes from the query and leaves the application null too, so it must
    // be tested first, or an unreadable file would be reported as lacking an application.
    if (error) {
      result = std::unexpected(OpenFileFailure{false, error->message});
    } else if (!app) {
      result = std::unexpected(OpenFileFailure{true, "no application opens this kind of file"});
    } else {
      GList files{file, nullptr, nullptr};
      if (!g_app_info_launch(app, &files, nullptr, &error))
        result = std::unexpected(OpenFileFailure{false, error ? error->message : "the application didn't start"});
    }
    g_clear_error(&error);
    if (app) g_object_unref(app);
    g_object_unref(file);
    return result;
  }
};

}  // namespace

std::expected<void, OpenFileFailure> Opener::open_file(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A relative path ends here, as it has no file: address.
  if (!uri) return std::unexpected(OpenFileFailure{false, "not a path on this computer"});
  auto opened = open(uri);
  g_free(uri);
  if (!opened) return std::unexpected(OpenFileFailure{false, std::move(opened.error())});
  return {};
}

std::shared_ptr<Opener> make_desktop_opener() { return std::make_shared<DesktopOpener>(); }

}  // namespace vorn
