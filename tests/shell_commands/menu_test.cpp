#include "app/menu.hpp"
#include "ground/deep_link.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace vorn {
namespace {

TEST(AppMenu, HoldsTheSixMenusWithTheirIdsAndKeys) {
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, std::string>> plain;  // id, accelerator
  std::set<std::string> accelerators;
  std::vector<std::string> window_menu;
  std::vector<std::pair<std::string, std::string>> view_menu;  // title, accelerator
  for (const MenuSpec& menu : app_menu()) {
    titles.emplace_back(menu.title);
    for (const MenuEntry& item : menu.items) {
      if (item.role == shell::MenuRole::item) plain.emplace_back(item.id, item.accelerator);
      if (menu.title == "Window") window_menu.emplace_back(item.title);
      if (menu.title == "View" && item.role != shell::MenuRole::separator) view_menu.emplace_back(item.title, item.accelerator);
      // This desktop's window manager owns these keys; the menu takes none of them.
      EXPECT_NE(item.accelerator, "<Primary>h") << item.title;
      EXPECT_NE(item.accelerator, "<Primary>m") << item.title;
      if (item.accelerator.empty()) continue;
      // Every key is one GTK understands, and no two items share one.
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(std::string(item.accelerator).c_str(), &key, &modifiers);
      EXPECT_NE(key, 0u) << item.accelerator;
      EXPECT_TRUE(accelerators.insert(std::string(item.accelerator)).second) << item.accelerator;
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Vorn", "File", "Edit", "Go", "View", "Window"}));
  EXPECT_EQ(window_menu, (std::vector<std::string>{"Minimise", "Maximise"}));
  // The zoom keys can be found from the menus.
  EXPECT_EQ(view_menu, (std::vector<std::pair<std::string, std::string>>{
                           {"Zoom In", "<Primary>plus"}, {"Zoom Out", "<Primary>minus"}, {"Actual Size", "<Primary>0"},
                           {"Toggle Full Screen", "F11"}}));
  ASSERT_EQ(plain.size(), 23u);
  EXPECT_EQ(plain[0], (std::pair<std::string, std::string>{"go:settings", "<Primary>comma"}));
  EXPECT_EQ(plain[1], (std::pair<std::string, std::string>{"new-conversation", "<Primary>n"}));
  EXPECT_EQ(plain[2], (std::pair<std::string, std::string>{"search", "<Primary>k"}));
  EXPECT_EQ(plain[5], (std::pair<std::string, std::string>{"go:work", "<Primary>3"}));
  EXPECT_EQ(plain.back(), (std::pair<std::string, std::string>{"go:help", ""}));
  // Every section of the Go menu is a page a link may name.
  for (std::size_t at = 3; at < plain.size(); ++at) {
    const std::string section = plain[at].first.substr(3);
    EXPECT_NE(std::ranges::find(deep_link_pages, section), deep_link_pages.end()) << section;
  }
}

}  // namespace
}  // namespace vorn
