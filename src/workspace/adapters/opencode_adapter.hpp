#pragma once
// OpenCode's `run --format json` events as session events.
#include "workspace/adapters/agent_adapter.hpp"
#include "workspace/adapters/message_texts.hpp"

#include <optional>
#include <set>
#include <string>

namespace vorn {

class OpenCodeAdapter final : public AgentAdapter {
 public:
  explicit OpenCodeAdapter(FolderPrefixes prefixes) : prefixes_(std::move(prefixes)) {}
  std::vector<SessionEvent> on_line(std::string_view line) override;

 private:
  void on_tool_use(JsonView part, std::vector<SessionEvent>& out);
  void on_step_finish(JsonView part, std::vector<SessionEvent>& out);
  std::vector<FileChange> tool_files(const std::string& tool, JsonView input, const std::string& path,
                                     std::optional<JsonView> meta, std::optional<JsonView> inner_meta) const;

  JsonLineReader reader_;
  FolderPrefixes prefixes_;
  std::optional<std::string> session_id_;
  MessageTexts message_texts_;
  std::set<std::string> started_steps_;
  std::set<std::string> finished_steps_;
  std::uint64_t input_tokens_ = 0;
  std::uint64_t output_tokens_ = 0;
  double cost_ = 0;
  bool session_reported_ = false;
};

// A unified diff whose "--- ", "+++ " and "Index: " lines name files relative to the folder.
std::string relative_patch(const FolderPrefixes& prefixes, std::string_view patch);
// The diff of a whole-file replacement; a new-file diff when `before` is empty.
std::string replace_diff(std::string_view path, std::string_view before, std::string_view after);

}  // namespace vorn
