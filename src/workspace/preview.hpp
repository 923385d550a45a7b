#pragma once
// The read-only preview of a folder's built site: a small HTTP server on 127.0.0.1 with a port the
// system picks, one per previewed folder, on a thread of its own. It answers GET and HEAD only,
// serves files inside the site folder only, never hidden files, dependency folders or key files,
// and marks every answer as not cacheable. Beast stays inside preview.cpp.
#include "core/owned_fd.hpp"
#include "ground/commands.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

struct AppState;

class PreviewServer {
 public:
  // Binds and starts serving the site folder open at `site`, found at `path`.
  static std::expected<std::shared_ptr<PreviewServer>, std::string> spawn(OwnedFd site, std::filesystem::path path);
  // Unblocks the loop and waits for its thread.
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // "http://127.0.0.1:PORT/"
  const std::string& url() const;
  // Ends the request loop; the listening socket closes with the last handle.
  void unblock();

  struct Impl;
  explicit PreviewServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Finds the folder's built site, replaces the folder's earlier preview and answers the new
// preview's address.
std::expected<std::string, std::string> start_preview(AppState& st, const std::string& folder_id,
                                                      const std::optional<std::string>& sub_path);
// Removes the folder's preview, if any, and unblocks its server.
void stop_preview(AppState& st, const std::string& folder_id);
// On exit: every preview unblocked and dropped.
void drop_previews(AppState& st);

CommandResult preview_start(CommandContext& ctx);
CommandResult preview_stop(CommandContext& ctx);

}  // namespace vorn
