/*
 * Gathers the shell's start-up configuration into one value: fixed constants, add-on settings as
 * JSON, and a permission model built from the names in the command table. Much of the result is
 * borrowed text, and it holds a pointer to the caller's asset table, so that table must outlive
 * it. updater_configured reads the JSON part back by the same keys that are written here.
 */
#include "app/app_context.hpp"

#include "app/dispatcher.hpp"
#include "config/app_identity.hpp"
#include "config/main_window_csp.hpp"

#include <algorithm>
#include <vector>

namespace vorn {

AppContext build_app_context(const AssetTable& assets) {
  std::vector<std::string_view> commands;
  for (const CommandRow& row : command_table()) commands.push_back(row.name);
  // Sorting makes the permission model's input independent of the order of the table's rows.
  std::sort(commands.begin(), commands.end());

  Json plugins = Json::object();
  plugins["deep-link"] = {{"desktop", {{"schemes", Json::array({std::string(config::deep_link_scheme)})}}}};
  plugins["updater"] = {
      {"endpoints",
       Json::array({"https://" + std::string(config::service_host) + std::string(config::update_manifest_path)})},
      {"pubkey", std::string(config::update_public_key)},
      {"windows", {{"installMode", "passive"}}},
  };

  return AppContext{
      .product_name = config::product_name,
      .version = config::version,
      .identifier = config::bundle_id,
      .window = {config::main_window, config::product_name, 1280, 820, 960, 620, "index.html"},
      .content_policy = config::main_window_csp,
      .app_scheme = config::app_scheme,
      .plugins = std::move(plugins),
      .permissions = build_permission_model(commands),
      .assets = &assets,
      .package = {"Vorn", config::version, "Molvari",
                  "Vorn Desktop: the Vorn portal, plus local coding sessions with your own Codex, Claude Code or "
                  "OpenCode",
                  "vorn-desktop"},
  };
}

bool updater_configured(const AppContext& context) {
  auto updater = context.plugins.find("updater");
  if (updater == context.plugins.end() || !updater->is_object()) return false;
  auto key = updater->find("pubkey");
  // get_ref throws on a type mismatch, so the string check has to come first.
  if (key == updater->end() || !key->is_string()) return false;
  const auto& text = key->get_ref<const std::string&>();
  // Both "" and " \n" give npos and so false; " k" gives 1 and so true.
  return text.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

}  // namespace vorn
