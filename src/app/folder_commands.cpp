/*
 * Lists and forgets working folders and changes simple options, with each change made inside a
 * save_settings callback and its outcome turned into the reply.
 */
#include "app/folder_commands.hpp"

#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "workspace/preview.hpp"

namespace vorn {

CommandResult folders_list(CommandContext& ctx) { return folders_json(settings_snapshot(*ctx.st).folders); }

CommandResult folder_forget(CommandContext& ctx) {
  const std::string id = ctx.args.text("folderId");
  // The preview is stopped before the entry goes, and stays stopped even if the save fails.
  stop_preview(*ctx.st, id);
  return to_response(save_settings(*ctx.st, [&](Settings& s) {
    std::erase_if(s.folders, [&](const Folder& folder) { return folder.id == id; });
  }));
}

CommandResult settings_set_options(CommandContext& ctx) {
  const auto use_mcp = ctx.args.optional_boolean("useMcp");
  const auto default_agent = ctx.args.optional_agent("defaultAgent");
  const auto starter = ctx.args.optional_boolean("starter");
  // An option that was not given keeps its stored value.
  return to_response(save_settings(*ctx.st, [&](Settings& s) {
    if (use_mcp) s.use_mcp = *use_mcp;
    if (default_agent) s.default_agent = *default_agent;
    // Stored inverted: starter true saves starter_off as false.
    if (starter) s.starter_off = !*starter;
  }));
}

}  // namespace vorn
