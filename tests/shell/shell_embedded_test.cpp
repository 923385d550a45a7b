// The application with the interface's real build embedded: on a fresh machine it opens the
// window `main` and the interface draws itself (a snapshot of the window is not blank).
#include "app/assets.hpp"
#include "app/run.hpp"
#include "ground/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorn::testing {
namespace {

// The number of distinct colours in the picture, counted up to `enough`.
std::size_t distinct_colours(cairo_surface_t* surface, std::size_t enough) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < height && colours.size() < enough; y += 3) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width && colours.size() < enough; x += 3) colours.insert(row[x]);
  }
  return colours.size();
}

cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } outcome;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &outcome);
  wait_until([&] { return outcome.done; });
  return outcome.surface;
}

TEST(EmbeddedInterface, OpensOnAFreshMachineAndDrawsThePage) {
  PrivateHome home;  // nothing in it: no settings, no data folder yet
  RunOptions options;
  options.assets = &embedded_assets();
  options.return_after_exit = true;
  options.after_setup = [&home](App& app) {
    auto* view = WEBKIT_WEB_VIEW(app.shell()->web_view("main"));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)))), "Vorn");
    ASSERT_TRUE(page_has(view, "document.getElementById('root')?.childElementCount > 0"));
    EXPECT_EQ(run_in_page(view, "return document.title + ' ' + location.origin;"), "Vorn vorn-app://localhost");
    cairo_surface_t* picture = snapshot(view);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 1280);
    EXPECT_GT(distinct_colours(picture, 16), 8u);
    cairo_surface_destroy(picture);
    // Start-up reads the settings but never writes them.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
    app.shell()->quit();
  };
  char name[] = "shell_embedded_test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(run(1, argv, std::move(options)), 0);
}

}  // namespace
}  // namespace vorn::testing
