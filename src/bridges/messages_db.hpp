#pragma once
// The reading side of the Messages bridge: the starting cursor, new message rows as records,
// the names of contacts, and the sentence for a database failure. Every function here is
// blocking work that opens its own read-only connection; nothing writes to any database.
#include "bridges/sqlite_reader.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// "Library/Messages/chat.db" under the home folder.
std::filesystem::path messages_db_path(const std::filesystem::path& home);

struct BridgeMessage {
  std::string id;
  std::string chat;
  std::optional<std::string> name;
  std::optional<std::string> sender;
  bool outgoing = false;
  bool group = false;
  std::string text;
  std::optional<std::string> kind;
  std::string service;
  double ts = 0;
  bool operator==(const BridgeMessage&) const = default;
};

// The record as the service takes it, keys in their fixed order.
Json bridge_message_json(const BridgeMessage& message);

// Names of the person's contacts by phone key and by lower-case address; the first name stored
// under a key stays.
struct ContactMap {
  std::map<std::string, std::string> phones;
  std::map<std::string, std::string> addresses;
};

// The messages of the last three days count as new; without any, only those still to come.
std::expected<std::int64_t, DbError> messages_cursor_task(const std::filesystem::path& chat_db, std::int64_t now_unix);

struct NewMessages {
  std::vector<BridgeMessage> messages;
  std::int64_t cursor = 0;
};
inline constexpr std::int64_t messages_read_limit = 200;
// At most 200 rows after the cursor; the new cursor passes every row read, skipped ones too.
std::expected<NewMessages, DbError> read_new_messages(const std::filesystem::path& chat_db, std::int64_t cursor,
                                                      const ContactMap& contacts);

// Never fails: what cannot be read is left out.
ContactMap load_contacts(const std::filesystem::path& home);
void add_contact(ContactMap& map, std::string_view name, std::optional<std::string_view> phone,
                 std::optional<std::string_view> address);
std::optional<std::string> contact_name(const ContactMap& map, std::string_view handle);
std::optional<std::string> sender_name(const ContactMap& map, const std::optional<std::string>& handle);
// The last ten of at least seven digits.
std::optional<std::string> phone_digits(std::string_view text);

// The plain text of an archived attributed string; empty when the bytes do not hold one.
std::string decode_attributed_body(std::string_view blob);

std::string messages_read_error(const DbError& error);

}  // namespace vorn
