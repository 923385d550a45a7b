#include "account/sign_out.hpp"

#include "account/access.hpp"
#include "account/boxes.hpp"
#include "account/pending.hpp"
#include "ground/app_state.hpp"
#include "net/http_client.hpp"

namespace vorn {

namespace {

HttpRequest logout_request(const std::string& server, const std::string& access_token) {
  HttpRequest request;
  request.method = "POST";
  request.url = server + "/api/portal/logout";
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  return request;
}

}  // namespace

void stop_streams(StreamRegistry& registry) {
  registry.with([](auto& entries) {
    auto taken = std::move(entries);
    entries.clear();
    for (auto& [key, handle] : taken) handle();
  });
}

void stop_agent_streams(AppState& st) { stop_streams(st.agent_streams); }
void stop_live_streams(AppState& st) { stop_streams(st.live_streams); }

void clear_view_folder(const std::filesystem::path& cache_dir) {
  std::error_code ignored;
  std::filesystem::remove_all(cache_dir / "view", ignored);
}

boost::asio::awaitable<std::expected<void, std::string>> auth_sign_out(AppState& st, const AccountHooks& hooks) {
  end_pending_refreshes();
  stop_agent_streams(st);
  stop_live_streams(st);
  reset_boxes(*st.boxes);
  clear_pending_sign_ins(st);
  co_await hooks.reset_running_link();
  auto server = server_url(st);
  // The stored session goes before the logout request is awaited, so that quitting during that
  // wait cannot leave the person signed in; the request uses the token held in memory.
  auto stored = co_await st.token_store->load_async(server);
  co_await st.token_store->clear_async(server);
  if (stored && *stored) co_await st.client->send(logout_request(server, (*stored)->access_token));
  clear_view_folder(st.cache_dir);
  auto saved = save_settings(st, [](Settings& s) { s.demo = false; });
  if (!saved) {
    // Signing out leaves the demo whether or not the file could record it.
    st.settings.with([](Settings& s) { s.demo = false; });
    co_return std::unexpected(saved.error());
  }
  if (hooks.clear_badge) hooks.clear_badge();
  co_return std::expected<void, std::string>();
}

}  // namespace vorn
