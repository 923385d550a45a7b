/*
 * Checks and unpacks the calls that come over the command channel, and writes the envelopes that
 * answer them. read_channel_message admits a call only with the right key and shape; a Reply then
 * carries the one answer back to its sink, and supplies a failure itself if nobody answers.
 */
#include "shell/channel.hpp"

#include "core/encoding.hpp"
#include "shell/shell.hpp"

#include <atomic>

#include <openssl/crypto.h>

namespace vorn::shell {
namespace {

constexpr std::string_view refused = "this page may not call the application";

// The lengths are compared first because CRYPTO_memcmp reads the same count from both sides; its
// time does not depend on where the keys differ.
bool same_key(std::string_view given, std::string_view key) {
  return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

}  // namespace

std::expected<ChannelMessage, std::string> read_channel_message(std::string_view text, std::string_view key) {
  // Measured before parsing, so an oversized text costs no parse.
  if (text.size() > max_channel_message_bytes) return std::unexpected("the call is too large");
  auto parsed = parse_json_strict(text);
  // Exactly three members, together with the three lookups below, leaves no room for an unknown
  // one.
  if (!parsed || !parsed->is_object() || parsed->size() != 3) return std::unexpected(std::string(refused));
  Json& message = *parsed;
  auto given_key = message.find("key");
  // An empty expected key refuses every call; without this test an empty given key would match it.
  if (given_key == message.end() || !given_key->is_string() || key.empty() ||
      !same_key(given_key->get_ref<const std::string&>(), key)) {
    return std::unexpected(std::string(refused));
  }
  auto name = message.find("name");
  auto args = message.find("args");
  if (name == message.end() || !name->is_string() || args == message.end() || !args->is_object()) {
    return std::unexpected(std::string(refused));
  }
  return ChannelMessage{name->get<std::string>(), std::move(*args)};
}

std::string ok_envelope(const Json& value) {
  Json envelope = Json::object();
  envelope["ok"] = true;
  envelope["value"] = value;
  return dump_compact(envelope);
}

std::string failure_envelope(const Json& error) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["error"] = error;
  return dump_compact(envelope);
}

// Shared by all copies of a Reply. The atomic exchange lets only the first answer through, from
// whichever thread, and the destructor answers when the last copy goes without one, so the
// caller's promise does not hang.
struct Reply::Shared {
  std::shared_ptr<ReplySink> sink;
  std::atomic<bool> answered{false};

  void send(std::string envelope) {
    if (!answered.exchange(true)) sink->send(std::move(envelope));
  }
  ~Shared() { send(failure_envelope("the command ended without an answer")); }
};

Reply::Reply(std::shared_ptr<ReplySink> sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }
void Reply::answer(const Json& value) const { shared_->send(ok_envelope(value)); }
void Reply::fail(const Json& error) const { shared_->send(failure_envelope(error)); }

std::expected<std::string, std::string> make_channel_key() {
  // Z85 turns four bytes into five characters, so the byte count must stay a multiple of four.
  auto bytes = random_bytes(16);
  if (!bytes) return std::unexpected("the entropy source failed");
  auto key = z85_encode(*bytes);
  if (!key) return std::unexpected("the channel key could not be written");
  return *key;
}

}  // namespace vorn::shell
