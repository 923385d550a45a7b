/*
 * Moves what start-up found into a new AppState, creates the shared records of the subsystems, and
 * places their files in the data folder. The caller becomes the state's only owner.
 */
#include "app/state_setup.hpp"

#include "account/boxes.hpp"
#include "account/pending.hpp"
#include "bridges/files_search.hpp"
#include "bridges/files_state.hpp"
#include "bridges/messages_state.hpp"
#include "browserhost/browser_slot.hpp"

namespace vorn {

std::unique_ptr<AppState> make_app_state(AppStateInputs inputs) {
  auto st = std::make_unique<AppState>();
  st->settings_path = inputs.data_dir / "settings.json";
  st->settings.with([&](Settings& s) { s = std::move(inputs.settings); });
  st->token_store = std::move(inputs.token_store);
  st->ollama_key_store = std::move(inputs.ollama_key_store);
  st->cache_dir = std::move(inputs.cache_dir);
  st->client = std::move(inputs.client);
  st->messages = std::make_shared<MessagesShared>();
  // Copied here and moved on the next line: in the other order the messages would get a moved-from
  // home.
  st->messages->home = inputs.home;
  st->sessions->home = std::move(inputs.home);
  st->boxes = std::make_shared<BoxState>();
  st->computer_browser = std::make_shared<ComputerBrowserRecord>();
  st->pending = std::make_shared<PendingSignIns>();
  st->files = std::make_shared<FilesState>();
  st->files->record.path = inputs.data_dir / "mac-files-record.jsonl";
  // Searches run without an index until another runner is put here.
  st->files->index = std::make_shared<const IndexRunner>(no_index_search);
  st->messages->sent_record = inputs.data_dir / "messages-sent.json";
  return st;
}

}  // namespace vorn
