#pragma once
// Waiting for a system dialog from a task: the dialog runs on the main thread, the task waits for
// its one answer without holding a worker thread.
#include "platform/folder_picker.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>

namespace vorn {

// Runs on the main thread and hands `done` to the dialog.
using DialogShow = std::function<void(std::function<void(FolderChoice)> done)>;

// Nothing when the dialog went away without answering (or `show` never called `done`).
boost::asio::awaitable<std::optional<FolderChoice>> dialog_answer(DialogShow show);

}  // namespace vorn
