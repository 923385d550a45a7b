#pragma once
// Building the one managed state at start-up, with the records of every subsystem.
#include "ground/app_state.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace vorn {

// What start-up has found before the state is built.
struct AppStateInputs {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  Settings settings;
  std::shared_ptr<SessionStore> token_store;
  std::shared_ptr<KeyStore> ollama_key_store;
  std::shared_ptr<HttpClient> client;
  std::optional<std::filesystem::path> home;
};

std::unique_ptr<AppState> make_app_state(AppStateInputs inputs);

}  // namespace vorn
