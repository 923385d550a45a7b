#pragma once
// The two secret stores: the signed-in session of each service address and the Ollama key.
#include "account/tokens.hpp"
#include "platform/key_store.hpp"

#include <expected>
#include <optional>
#include <string>

namespace vorn {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Nothing means nobody is signed in at that address; never fails.
  virtual std::optional<Tokens> load(const std::string& account) = 0;
  virtual std::expected<void, std::string> save(const std::string& account, const Tokens& tokens) = 0;
  virtual void clear(const std::string& account) = 0;
};

}  // namespace vorn
