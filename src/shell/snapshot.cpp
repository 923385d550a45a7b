// Pictures of a window: what its web view shows, as JPEG.
#include "shell/shell_impl.hpp"

#include <memory>
#include <string>
#include <utility>

namespace vorn::shell {

namespace {

// Returns the JPEG bytes, or an empty string for a surface without pixels, a failed copy or a
// failed save; snapshot_jpeg turns that empty string into not_encoded. The surface stays the
// caller's to destroy.
std::string encode_jpeg(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  if (width <= 0 || height <= 0) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  if (!pixbuf) return {};
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string jpeg;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr)) jpeg.assign(buffer, size);
  // When the save fails there is no buffer, and g_free accepts null, so both outcomes share this
  // clean-up.
  g_free(buffer);
  g_object_unref(pixbuf);
  return jpeg;
}

}  // namespace

void Shell::snapshot_jpeg(std::string_view label, std::function<void(SnapshotResult)> done) {
  Window* window = impl_->window_labelled(label);
  if (!window) {
    done(std::unexpected(SnapshotFailure::no_window));
    return;
  }
  using Done = std::function<void(SnapshotResult)>;
  // WebKit's callback carries only one plain pointer, so `done` moves to the heap and travels as
  // `data`. The callback's unique_ptr takes it over first, which frees it on each return path.
  webkit_web_view_get_snapshot(
      window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!surface) {
          (*finish)(std::unexpected(SnapshotFailure::no_image));
          return;
        }
        std::string jpeg = encode_jpeg(surface);
        // The finish call handed over a reference to the surface. The JPEG is a separate copy, so
        // the surface can go before `done` runs.
        cairo_surface_destroy(surface);
        if (jpeg.empty()) {
          (*finish)(std::unexpected(SnapshotFailure::not_encoded));
        } else {
          (*finish)(std::move(jpeg));
        }
      },
      new Done(std::move(done)));
}

}  // namespace vorn::shell
