#include "app/run.hpp"

#include "account/auth_commands.hpp"
#include "account/connect.hpp"
#include "account/keychain_stores.hpp"
#include "app/app_context.hpp"
#include "app/app_hooks.hpp"
#include "app/assets.hpp"
#include "app/deep_link_handler.hpp"
#include "app/dispatcher.hpp"
#include "app/interface_scheme.hpp"
#include "app/leftovers.hpp"
#include "app/menu.hpp"
#include "app/nav_guard.hpp"
#include "app/page_frame.hpp"
#include "app/quit_guard.hpp"
#include "app/page_frame_scheme.hpp"
#include "app/small_commands.hpp"
#include "app/state_setup.hpp"
#include "app/window_look.hpp"
#include "bridges/messages_bridge.hpp"
#include "config/app_identity.hpp"
#include "ground/app_state.hpp"
#include "ground/desktop.hpp"
#include "ground/paths.hpp"
#include "ground/runtime.hpp"
#include "ground/settings.hpp"
#include "link/link_refresh.hpp"
#include "link/notes.hpp"
#include "net/http_client.hpp"
#include "platform/data_folder_lock.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/folder_hold.hpp"
#include "platform/keychain.hpp"
#include "platform/owner_check.hpp"
#include "platform/sandbox.hpp"
#include "shell/channel.hpp"
#include "shell/shell.hpp"
#include "workspace/login_path.hpp"
#include "workspace/session.hpp"

#include <boost/asio/post.hpp>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace vorn {
namespace {

constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;

constexpr const char* usage_text =
    "Usage: vorn-desktop [LINK...]\n"
    "Opens the Vorn Desktop window, or brings the one already open forward.\n"
    "\n"
    "  LINK          a vorn: link, handed to the window (the open one when there is one):\n"
    "                  vorn://today, vorn://chat, vorn://settings, ... open that page\n"
    "                  (vorn://documents/ID an item of it); vorn://auth?... and\n"
    "                  vorn://connected?... finish a sign-in or an account connect\n"
    "  --version     print the version and exit\n"
    "  --help, -h    print this help and exit\n"
    "  --automation  let WebDriver drive the window (for tests; never in daily use)\n";
constexpr auto runners_exit_limit = std::chrono::seconds(8);

// The configuration is built on a thread of its own with an 8 MiB stack while this one waits.
AppContext build_context_on_own_thread(const AssetTable& assets) {
  struct Job {
    const AssetTable* assets;
    std::optional<AppContext> context;
  } job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, config_stack_bytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context.emplace(build_app_context(*j->assets));
        } catch (const std::exception& error) {
          fatal_stop(std::string("error while building the application configuration: ") + error.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal_stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// The desktop entry, icon and `vorn:` handler follow the program that runs now; off the window's
// thread, and quietly: a desktop that refuses them changes nothing else.
void register_on_desktop(App& app) {
  auto data_home = xdg_data_home();
  auto config_home = xdg_config_home();
  std::error_code unknown;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
  if (!data_home || !config_home || unknown) return;
  std::string icon = app.context().assets->get("/icon.png").value_or("");
  boost::asio::post(app.runtime().blocking(), [data_home = *data_home, config_home = *config_home,
                                               executable = std::move(executable), icon = std::move(icon)] {
    (void)register_desktop_entry(data_home, config_home, executable, icon);
  });
}

}  // namespace

void fatal_stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

void app_main(int argc, char** argv, const AssetTable& assets) {
  // Answered before any window machinery starts, so they work without a display.
  const std::string_view only = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (only == "--version") {
    std::printf("Vorn Desktop %.*s\n", static_cast<int>(config::version.size()), config::version.data());
    std::exit(0);
  }
  if (only == "--help" || only == "-h") {
    std::fputs(usage_text, stdout);
    std::exit(0);
  }
  // Named before the display is opened: without one, the display's failure would hide the mistake.
  for (int i = 1; i < argc; ++i) {
    const std::string_view given(argv[i]);
    if (given.starts_with('-') && given != "--automation") {
      std::fprintf(stderr, "vorn-desktop: unknown option %s\nTry vorn-desktop --help.\n", argv[i]);
      std::exit(2);
    }
  }
  RunOptions options;
  options.assets = &assets;
  std::_Exit(run(argc, argv, std::move(options)));
}

int run(int argc, char** argv, RunOptions options) {
  raise_descriptor_limit();
  auto key = shell::make_channel_key();
  if (!key) fatal_stop(key.error());

  const AppContext context = build_context_on_own_thread(*options.assets);
  const RuntimeThreads threads = application_threads();
  Runtime runtime(threads.workers, threads.blocking);
  App app(context, runtime, std::move(options.stops), app_hooks());
  auto dispatch = options.dispatch ? std::move(options.dispatch) : invoke_handler;

  const std::string origin = std::string(context.app_scheme) + "://localhost";
  shell::ShellSpec declared;
  declared.application_id = options.application_id.empty() ? std::string(context.identifier) : options.application_id;
  declared.app_scheme = context.app_scheme;
  declared.version = context.version;
  declared.icon_png = options.assets->get("/icon.png").value_or("");
  declared.channel_key = std::move(*key);
  declared.main_window = {std::string(context.window.label),
                      std::string(context.window.title),
                      context.window.width,
                      context.window.height,
                      context.window.min_width,
                      context.window.min_height,
                      origin + "/",
                      {}};
  declared.main_window.light_background = std::string(light_window_background);
  declared.main_window.dark_background = std::string(dark_window_background);
  declared.main_window.navigation = options.navigation ? std::move(options.navigation) : [&context](std::string_view label, std::string_view url) {
    const NavigationDecision decision = guard_main_navigation(label, url, page_frame_live_flag().load(), context.app_scheme);
    if (decision.hand_to_browser) (void)open_in_browser(*decision.hand_to_browser);  // its failure is silent
    return decision.allow;
  };
  declared.schemes.push_back({std::string(context.app_scheme),
                          [&context](const shell::SchemeRequest& request) { return serve_interface(context, request); }});
  declared.schemes.push_back({"vornpage", [origin](const shell::SchemeRequest& request) {
                            return serve_vornpage(request, page_frame_live_flag().load(), origin);
                          }});
  declared.permitted = [&context](std::string_view command, std::string_view label) {
    return context.permissions.allows(command, label);
  };
  declared.dispatch = [&app, &dispatch](shell::Call& call) { return dispatch(app, call); };
  const std::string main_label(context.window.label);
  declared.ready = [&app, main_label] {
    if (auto ready = setup(app); !ready) fatal_stop("Failed to setup app: " + ready.error());
    if (app.shell()) app.shell()->restore_look(main_label, saved_window_look(settings_snapshot(*app.state())));
  };
  // The look is only kept as a convenience: a failed write costs it and nothing else.
  declared.zoomed = [&app](std::string_view, double zoom) {
    if (AppState* st = app.state()) (void)keep_window_zoom(*st, zoom);
  };
  declared.shown = [&app, after_setup = std::move(options.after_setup)] {
    if (after_setup) after_setup(app);
  };
  declared.first_loaded = [&app] { start_background_work(app); };
  declared.exit = [&app, main_label] {
    AppState* st = app.state();
    if (st && app.shell()) (void)keep_window_place(*st, app.shell()->look(main_label).value_or(shell::WindowLook{}).place);
    on_run_event(app, RunEvent::exit);
  };
  declared.may_quit = [&app] { return may_quit_now(app); };
  declared.open_links = [&app, label = std::string(context.window.label)](std::vector<std::string> links) {
    on_deep_link(app, deep_link_payload(links), [&app, &label] {
      if (app.shell()) app.shell()->bring_forward(label);
    });
  };

  shell::Shell shell(std::move(declared));
  if (auto display = shell::open_display(); !display) fatal_stop("error while building Vorn Desktop: " + display.error());
  app.attach_shell(
      &shell,
      [&shell](std::string_view label, std::string_view event, const Json& payload) {
        shell.emit(std::string(label), std::string(event), payload);
      },
      [&shell](std::string_view label, std::string_view event, const Json& payload, std::function<void()> taken,
               const std::optional<std::string>& owner) {
        shell.emit(std::string(label), std::string(event), payload, std::move(taken), owner);
      });
  const int status = shell.run(argc, argv);
  if (!options.return_after_exit) {
    // Tasks and background work end with the process; their calls stay unanswered.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  app.attach_shell(nullptr, {});
  runtime.stop();
  return status;
}

std::expected<void, std::string> setup(App& app) {
  use_linux_desktop_layers();
  auto data_dir = data_folder();
  if (!data_dir) return std::unexpected(std::string("the data folder cannot be named: neither XDG_DATA_HOME nor HOME is set"));
  const std::filesystem::path cache_dir = cache_folder().value_or(*data_dir / "cache");
  // Beside a live instance of the same person (another login, a driven instance), what lies in
  // the cache is that instance's running work, not leftovers.
  if (claim_data_folder(*data_dir)) clear_leftovers(cache_dir);
  hold_folder_for_life(cache_dir);
  share_data_folder();
  AppStateInputs inputs;
  inputs.data_dir = *data_dir;
  inputs.cache_dir = cache_dir;
  inputs.settings = read_settings(*data_dir / "settings.json");
  auto keychain = system_keychain(std::string(config::bundle_id));
  inputs.ollama_key_store = keychain_key_store(keychain);
  inputs.token_store = keychain_session_store(keychain);
  inputs.client = http_client(app.runtime().executor());
  if (!inputs.client) fatal_stop("http client");
  inputs.home = home_folder();
  // The interface's first question is the sign-in state, answered on the main thread from the
  // keychain: a new encrypted session over the session bus, then a look-up per item name, some
  // 50-150 ms in all. Asked here, beside the web process's start, the stores have it in memory by then.
  const std::string server = inputs.settings.server.value_or(built_in_server_url());
  boost::asio::post(app.runtime().blocking(), [tokens = inputs.token_store, key = inputs.ollama_key_store, server] {
    (void)tokens->load(server);
    (void)key->get();
  });
  auto state = make_app_state(std::move(inputs));
  state->desktop_notes = connect_app_notes(app);
  state->confirm_owner = polkit_owner_check();
  app.manage(std::move(state));
  // Returns of the browser round trips.
  deep_link_hooks().finish_sso = start_sso_finish;
  deep_link_hooks().finish_connect = start_connect_finish;
  if (auto menu = install_app_menu(app); !menu) return std::unexpected("the application menu: " + menu.error());
  return {};
}

void start_background_work(App& app) {
  start_sandbox_probe();
  // Sessions, agent detection and the terminal all wait on this one computation (a caller that
  // comes first computes it itself); start it before anyone asks.
  try {
    start_login_path();
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
  start_messages_bridge(app);
  register_on_desktop(app);
  start_computer_browser_watch(app);
}

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::exit) return;
  AppState* st = app.state();
  if (!st) return;
  const ExitStops& stops = app.exit_stops();
  for (const auto* stop : {&stops.stop_all_sessions, &stops.stop_all_terminals, &stops.drop_previews,
                           &stops.stop_agent_streams, &stops.stop_live_streams, &stops.reset_boxes,
                           &stops.stop_browser_session}) {
    if (*stop) (*stop)(*st);
  }
  // The stops only signal; the process ends right after this, so wait (within a bound) for the
  // terminal commands and agent turns to end rather than leave them behind without a parent.
  const auto give_up = std::chrono::steady_clock::now() + runners_exit_limit;
  const auto runners_left = [st] {
    const bool terminals = st->terminals->with([](const auto& map) { return !map.empty(); });
    return terminals || st->sessions->live.with([](const auto& map) {
      return std::ranges::any_of(map, [](const auto& entry) { return entry.second->stop != nullptr; });
    });
  };
  while (runners_left() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vorn
