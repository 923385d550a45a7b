/*
 * Turns a list of command names into an allow and a deny permission for each, grants the allow
 * ones to one window, and flattens the grants into command and window pairs. Look-ups read only
 * those pairs, so a later change to the capability has no effect on them until the model is built
 * again.
 */
#include "app/permissions.hpp"

#include <algorithm>

namespace vorn {
namespace {

std::string permission_suffix(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

// Both names must match exactly; an unlisted command or window is refused.
bool PermissionModel::allows(std::string_view command, std::string_view window) const {
  return std::any_of(resolved.begin(), resolved.end(),
                     [&](const ResolvedPermission& entry) { return entry.command == command && entry.window == window; });
}

PermissionModel build_permission_model(std::span<const std::string_view> commands) {
  PermissionModel model;
  model.capability = {"main", {"main"}, {}, true};
  for (std::string_view command : commands) {
    const std::string suffix = permission_suffix(command);
    model.app_acl.push_back({"allow-" + suffix, {std::string(command)}, {}});
    model.app_acl.push_back({"deny-" + suffix, {}, {std::string(command)}});
    model.capability.permissions.push_back("allow-" + suffix);
  }
  for (const std::string& granted : model.capability.permissions) {
    // Finds an entry for each grant, since the loop above adds both under the same identifier; the
    // dereference below relies on that.
    auto permission = std::find_if(model.app_acl.begin(), model.app_acl.end(),
                                   [&](const Permission& p) { return p.identifier == granted; });
    for (const std::string& command : permission->allow) {
      for (const std::string& window : model.capability.windows) model.resolved.push_back({command, window});
    }
  }
  return model;
}

}  // namespace vorn
