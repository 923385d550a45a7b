#pragma once
// Which window may invoke which command. Every application command has an "allow-" and a "deny-"
// permission; the one capability, `main`, grants the allow- permissions to the window `main` for
// the application's own embedded content only. The shell checks the resolved table on every call.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
  bool local_content_only = true;
};

struct ResolvedPermission {
  std::string command;
  std::string window;
};

struct PermissionModel {
  std::vector<Permission> app_acl;
  Capability capability;
  std::vector<ResolvedPermission> resolved;

  // Asked only for our own embedded content; any remote document is refused before this.
  bool allows(std::string_view command, std::string_view window) const;
};

PermissionModel build_permission_model(std::span<const std::string_view> commands);

}  // namespace vorn
