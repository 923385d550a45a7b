#pragma once
// An application handle whose configuration carries an update key and a manifest address, with
// the shared HTTP client in its state and the given stops.
#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/state_setup.hpp"
#include "ground/app.hpp"
#include "ground/app_state.hpp"
#include "ground/runtime.hpp"
#include "net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <string>

namespace vorn::testing {

struct UpdateApp {
  AssetTable assets{{}};
  AppContext context = build_app_context(assets);
  Runtime runtime{2, 1};
  App app;

  UpdateApp(const std::string& endpoint, const std::string& pubkey, ExitStops stops,
            const std::filesystem::path& data_dir)
      : app(context, runtime, std::move(stops)) {
    context.plugins["updater"]["endpoints"] = Json::array({endpoint});
    context.plugins["updater"]["pubkey"] = pubkey;
    AppStateInputs inputs;
    inputs.data_dir = data_dir;
    inputs.cache_dir = data_dir / "cache";
    inputs.client = HttpClient::create(runtime.executor()).value();
    app.manage(make_app_state(std::move(inputs)));
  }

  AppState& state() { return *app.state(); }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
  }
};

}  // namespace vorn::testing
