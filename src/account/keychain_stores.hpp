#pragma once
// The session and Ollama-key stores on keychain items. Each item lives under the first of five
// account names that the keychain accepts: the name itself, then " #2" to " #5". Every use of the
// keychain runs on a worker of its own and is waited for only until a bound; while a use given up
// on has not ended, the keychain is taken for not answering and later uses fail at once. A write
// given up on is abandoned, and undone should it land late, so that a caller told it failed never
// finds it kept; renewed tokens of a session in use are the exception: their write is left to land
// and counts as done, since they already serve the run.
#include "account/stores.hpp"
#include "platform/keychain.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::string_view ollama_key_account = "ollama-api-key";

std::vector<std::string> keychain_accounts(std::string_view name);

// What a keychain use answers when the keychain (another process: its daemon may stop
// answering) did not answer within `keychain_wait`, or is still busy with a use given up on.
inline constexpr std::string_view keychain_not_answering = "the keychain does not answer";
// A round trip takes some 50-150 ms; this leaves room for a busy machine and little else.
inline constexpr std::chrono::seconds keychain_wait{5};

// The session of each service address, under the address as the account.
std::shared_ptr<SessionStore> keychain_session_store(std::shared_ptr<SecretItems> items);
// The Ollama key, under `ollama-api-key`.
std::shared_ptr<KeyStore> keychain_key_store(std::shared_ptr<SecretItems> items);

}  // namespace vorn
