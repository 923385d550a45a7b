#pragma once
// The session and Ollama-key stores on keychain items. Each item lives under the first of five
// account names that the keychain accepts: the name itself, then " #2" to " #5".
#include "account/stores.hpp"
#include "platform/keychain.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr std::string_view ollama_key_account = "ollama-api-key";

std::vector<std::string> keychain_accounts(std::string_view name);

// The session of each service address, under the address as the account.
std::shared_ptr<SessionStore> keychain_session_store(std::shared_ptr<SecretItems> items);
// The Ollama key, under `ollama-api-key`.
std::shared_ptr<KeyStore> keychain_key_store(std::shared_ptr<SecretItems> items);

}  // namespace vorn
