#pragma once
// The fixed configuration the shell is built from: identity, the one window, its content policy,
// the add-on settings, the permission model and the embedded interface. Every value is decided
// when the application is built.
#include "app/permissions.hpp"
#include "core/json.hpp"

#include <string_view>

namespace vorn {

class AssetTable;

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  std::string_view content;  // the page of the embedded interface the window opens
};

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  WindowConfig window;
  std::string_view content_policy;  // of every document the window gets from our scheme
  std::string_view app_scheme;
  Json plugins;  // add-on settings keyed by add-on name
  PermissionModel permissions;
  const AssetTable* assets;
  PackageInfo package;
};

AppContext build_app_context(const AssetTable& assets);

// True exactly when the add-on settings hold "updater" as an object whose "pubkey" is a string
// that is not empty after trimming white space.
bool updater_configured(const AppContext& context);

}  // namespace vorn
