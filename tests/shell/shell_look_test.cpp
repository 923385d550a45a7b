// The real window before its page loads, on a desktop that prefers dark: it shows the theme's dark
// background, not white. The page is kept from loading at all, so what is seen is the window before
// the page however long a busy machine would take to load it.
#include "app/run.hpp"
#include "app/window_look.hpp"
#include "shell/gui_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vorn {
const AssetTable& fixture_assets();
}

namespace vorn::testing {
namespace {

// The colour of the middle of the view as the X server shows it, "#rrggbb"; empty while it cannot be read.
std::string middle_colour(GtkWidget* view) {
  GdkWindow* surface = gtk_widget_get_window(view);
  if (!surface || !gtk_widget_is_drawable(view)) return "";
  GtkAllocation box;
  gtk_widget_get_allocation(view, &box);
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(surface, box.x + box.width / 2, box.y + box.height / 2, 1, 1);
  if (!pixel) return "";
  const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  g_object_unref(pixel);
  return text;
}

TEST(ShellLook, ADarkDesktopSeesTheDarkBackgroundBeforeThePage) {
  PrivateHome home;
  setenv("GTK_THEME", "Adwaita:dark", 1);
  RunOptions options;
  options.assets = &fixture_assets();
  options.return_after_exit = true;
  options.navigation = [](std::string_view, std::string_view) { return false; };
  std::string seen;
  options.after_setup = [&seen](App& app) {
    GtkWidget* view = GTK_WIDGET(app.shell()->web_view("main"));
    ASSERT_NE(view, nullptr);
    // Waited for until the window is drawn in that colour; the limit only catches a hang.
    const bool drawn = wait_until([&] { return (seen = middle_colour(view)) == dark_window_background; });
    EXPECT_TRUE(drawn) << "the window shows " << seen;
    app.shell()->quit();
  };
  char name[] = "shell_look_test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(run(1, argv, std::move(options)), 0);
}

}  // namespace
}  // namespace vorn::testing
