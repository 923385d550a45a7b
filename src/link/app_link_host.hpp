#pragma once
// The host object of one running link: what the link serves (the assistant, browser and Files),
// the browser side (slot, leftovers) and the switches the service sends.
#include "bridges/files_state.hpp"
#include "browserhost/browser_slot.hpp"
#include "browserhost/chromium_find.hpp"
#include "browserhost/guard.hpp"
#include "link/link_host.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// How long a browser session may last in each of its states.
struct BrowserLimits {
  std::chrono::seconds idle{900};
  std::chrono::seconds session{2700};
  std::chrono::seconds start{20};
  std::chrono::seconds windowless{10};
  std::chrono::seconds handed{2100};
};

class AppLinkHost final : public LinkHost {
 public:
  boost::asio::awaitable<LinkOpResult> handle_link_request(std::shared_ptr<RequestStream> stream,
                                                          LinkRequest request) override;
  void link_peer_gone() override;
  void link_switch(std::string_view feature, bool on) override;

  boost::asio::any_io_executor executor;  // the session's tasks
  std::vector<boost::asio::any_io_executor> guard_connections;  // the guard connections' threads
  boost::asio::thread_pool* blocking = nullptr;  // browser launches
  std::string assistant;
  std::optional<std::filesystem::path> chrome_executable;  // none when no browser was found
  BrowserLimits limits;
  std::filesystem::path cache_dir;
  std::vector<std::string> extra_switches;
  GuardTargetCheck guard_target_check;  // empty: the address rules; tests point names at their sites
  std::shared_ptr<BrowserHost> browser;
  std::shared_ptr<FilesState> files;
  Locked<std::optional<std::string>> launch_failure;
  bool browser_on = false;
  std::atomic<bool> switched_off{false};
};

}  // namespace vorn
