/*
 * Takes a picture of the main window and turns it into text a page can use. The request hops
 * threads: the command moves to the blocking pool, which posts to the main thread and waits on a
 * future that the snapshot's callback fulfils. The size is checked only once the picture has
 * arrived, before it is encoded.
 */
#include "app/window_picture.hpp"

#include "core/encoding.hpp"
#include "ground/app.hpp"
#include "ground/runtime.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <memory>

namespace vorn {
namespace {

std::string snapshot_sentence(shell::SnapshotFailure failure) {
  switch (failure) {
    case shell::SnapshotFailure::no_window: return "no window";
    case shell::SnapshotFailure::no_image: return "no picture";
    case shell::SnapshotFailure::not_encoded: return "couldn't make the picture";
  }
  // Reached only by a value outside the enumerators.
  return "no picture";
}

}  // namespace

// Call it off the main thread: waiting there would hold up the very thread the snapshot is posted
// to. The posted work keeps a plain pointer to the shell, which must still exist when it runs.
std::expected<std::string, std::string> take_window_snapshot(App& app, std::chrono::milliseconds limit) {
  shell::Shell* shell = app.shell();
  if (!shell) return std::unexpected(std::string("no window"));
  // The main thread may answer after we stopped waiting; its answer then goes nowhere.
  auto answer = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto arrived = answer->get_future();
  shell::post_to_main([shell, answer] {
    shell->snapshot_jpeg(main_label, [answer](shell::SnapshotResult picture) {
      if (picture) {
        answer->set_value(std::move(*picture));
      } else {
        answer->set_value(std::unexpected(snapshot_sentence(picture.error())));
      }
    });
  });
  if (arrived.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("no picture"));
  try {
    return arrived.get();
  } catch (const std::future_error&) {  // the request was dropped unanswered
    return std::unexpected(std::string("no picture"));
  }
}

std::expected<std::string, std::string> jpeg_data_url(std::string_view jpeg) {
  // The limit counts the JPEG's own bytes. Base64 makes 4 characters of every 3 bytes, so a
  // picture of exactly 5 MiB passes and becomes a text of about 7 million characters.
  if (jpeg.size() > picture_limit_bytes) return std::unexpected(std::string("the picture is too big to send"));
  return "data:image/jpeg;base64," + base64_encode(jpeg);
}

boost::asio::awaitable<CommandResult> feedback_snapshot(CommandContext& ctx) {
  App& app = ctx.app;
  std::expected<std::string, std::string> picture;
  try {
    // The wait of up to 10 seconds belongs on the blocking pool, never on a runtime worker.
    picture = co_await boost::asio::co_spawn(
        app.runtime().blocking(),
        [&app]() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
          co_return take_window_snapshot(app);
        },
        boost::asio::use_awaitable);
  } catch (const std::exception& cancelled) {
    // An exception from the pool's work becomes an ordinary command error.
    co_return std::unexpected(CommandError(std::string(cancelled.what())));
  }
  if (!picture) co_return std::unexpected(CommandError(picture.error()));
  auto url = jpeg_data_url(*picture);
  if (!url) co_return std::unexpected(CommandError(url.error()));
  co_return Json(std::move(*url));
}

}  // namespace vorn
