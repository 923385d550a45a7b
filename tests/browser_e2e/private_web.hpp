#pragma once
// A private piece of the web for one test. The calling thread, and every process it starts from
// then on, gets a network and a mount table of its own: a hosts file that names a shop, a veth
// pair to a second network in which a real web application (Django's admin) listens on a
// public-looking address, and nothing else. Nothing of it is seen outside, and it all ends with
// the test's process.
#include "core/json.hpp"
#include "platform/child_process.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::testing {

// Gives the calling thread, and the processes it starts from then on, a network and a mount table
// of their own; the error says why this computer cannot (the caller skips then).
std::expected<void, std::string> enter_private_namespaces();

class PrivateWeb {
 public:
  static constexpr const char* shop_host = "shop.example.com";
  static constexpr const char* shop_address = "23.45.67.89";  // routed only inside this network
  static constexpr const char* owner = "owner";
  static constexpr const char* password = "teapots-and-kettles-7";

  // Inside the private namespaces: the hosts file (kept in `scratch`) and a loopback device.
  static std::expected<PrivateWeb, std::string> make(const std::filesystem::path& scratch);
  PrivateWeb(PrivateWeb&&) = default;
  ~PrivateWeb();

  // From now on names are looked up only by a name server on 127.0.0.1 (the hosts file names
  // nothing but this computer), which the caller runs.
  std::expected<void, std::string> use_own_name_server();
  // Rewrites resolv.conf in place to name only the name server at `address`, as a change of
  // network does.
  void change_name_server(const std::string& address);

  // Links the shop's network and starts the shop with a fresh database, once it listens.
  std::expected<void, std::string> start_shop();
  std::string shop_url(const std::string& path) const { return std::string("http://") + shop_host + path; }
  // What the shop answered so far, one object per request: method, path, status and the fields
  // of a form post, in order.
  std::vector<Json> shop_requests() const;
  // Waits (at most `limit`) until the shop answered a request that `done` accepts.
  bool shop_answered(const std::function<bool(const Json&)>& done,
                     std::chrono::seconds limit = std::chrono::seconds(30)) const;

 private:
  explicit PrivateWeb(std::filesystem::path scratch) : scratch_(std::move(scratch)) {}
  std::filesystem::path scratch_;
  std::vector<std::filesystem::path> mounts_;
  Child shop_;
};

// A program found on the search path, run to its end within 30 seconds: what it printed, or an
// error holding that.
std::expected<std::string, std::string> run_program(const std::vector<std::string>& argv);

// One line of a child's output, waiting at most `limit`.
std::expected<std::string, std::string> read_line(int fd, std::chrono::seconds limit);

}  // namespace vorn::testing
