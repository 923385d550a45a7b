/*
 * Turns rows of the Messages database into records for the bridge and puts contact names on them.
 * A caller gets a starting row id from messages_cursor_task, passes it to read_new_messages and
 * carries the returned cursor into the next call; no state is kept here in between. Names come
 * from a ContactMap that load_contacts fills from the address book files. Storing and looking up a
 * name go through the same key functions, so a change to a key affects both sides. Database
 * failures are returned while messages are read, but while contacts load they only leave names
 * out.
 */
#include "bridges/messages_db.hpp"

#include "core/utf8.hpp"


#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace vorn {
namespace {

// The Messages clock counts from 2001-01-01 UTC.
constexpr std::int64_t apple_epoch_unix = 978'307'200;
constexpr std::int64_t three_days = 259'200;
constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::string_view object_replacement = "\xEF\xBF\xBC";
constexpr std::string_view contacts_file = "AddressBook-v22.abcddb";

// The left joins keep a message that has no handle or chat, and GROUP BY gives a single row to a
// message joined to several chats. Ordering by row id lets a limited read stop at its last row and
// resume after it.
constexpr std::string_view new_rows_sql =
    "SELECT m.ROWID, m.guid, m.text, m.attributedBody, m.is_from_me, m.date, m.service, m.cache_has_attachments, "
    "m.associated_message_type, m.item_type, h.id, c.chat_identifier, c.display_name, c.style FROM message m "
    "LEFT JOIN handle h ON h.ROWID = m.handle_id LEFT JOIN chat_message_join j ON j.message_id = m.ROWID "
    "LEFT JOIN chat c ON c.ROWID = j.chat_id WHERE m.ROWID > ?1 GROUP BY m.ROWID ORDER BY m.ROWID LIMIT ?2";

// Ends in a comma because phones_sql or addresses_sql supplies the third column and the FROM part.
// Without COALESCE a person with only a first name would be lost, since joining text with NULL
// gives NULL in SQL.
constexpr std::string_view contact_name_sql =
    "SELECT TRIM(COALESCE(r.ZFIRSTNAME, '') || ' ' || COALESCE(r.ZLASTNAME, '')), r.ZORGANIZATION, ";
constexpr std::string_view phones_sql =
    "p.ZFULLNUMBER FROM ZABCDPHONENUMBER p JOIN ZABCDRECORD r ON r.Z_PK = p.ZOWNER";
constexpr std::string_view addresses_sql =
    "e.ZADDRESS FROM ZABCDEMAILADDRESS e JOIN ZABCDRECORD r ON r.Z_PK = e.ZOWNER";

// Column positions in new_rows_sql, counted from 0. The order must follow its SELECT list exactly,
// or values are read from the wrong column.
enum Column { rowid, guid, text, body, from_me, date, service, attachments, associated, item, handle, chat_id, display, style };

// Compares at each byte and skips a whole mark at a time. In valid UTF-8 the mark's first byte can
// only begin a character, so a match never starts inside another one.
std::string without_object_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, object_replacement.size()) == object_replacement) {
      at += object_replacement.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Lowered the same in every locale: under a Turkish one an "I" would lower to a dotless "ı" and
// the address would match no contact.
std::string address_key(std::string_view address) { return utf8_lower(trim_unicode_space(utf8_lossy(address))); }

// One message row as a record; nothing when a rule skips it. A value of a kind the row should not
// hold skips the row too: failing would stop the bridge at that row for good.
std::optional<BridgeMessage> message_from_row(const DbStatement& row, const ContactMap& contacts) {
  auto number = [&](int column) { return row.integer(column).value_or(std::nullopt).value_or(0); };
  auto words = [&](int column) { return row.text(column).value_or(std::nullopt); };
  // NULL passes this check and later counts as 0; a real, text or blob value makes integer() fail
  // and skips the row.
  for (int column : {associated, item, from_me, attachments, style}) {
    if (!row.integer(column)) return std::nullopt;
  }
  if (number(associated) != 0 || number(item) != 0) return std::nullopt;

  const auto handle_id = words(handle);
  const auto identifier = words(chat_id);
  // The handle stands in only when the chat identifier is missing or not text; an empty identifier
  // skips the row.
  const auto chat = identifier ? identifier : handle_id;
  if (!chat || chat->empty()) return std::nullopt;

  std::string message_text;
  // The plain column wins when it holds more than blanks; otherwise the text is dug out of the
  // archived body.
  if (const auto stored = words(text); stored && !blank(*stored)) {
    message_text = *stored;
  } else if (row.type(body) == ColumnType::blob) {
    message_text = decode_attributed_body(row.blob(body));
  }
  const bool has_attachments = number(attachments) != 0;
  // Marks go before trimming, because removing one can leave spaces at the ends. Text that held
  // nothing else is now empty, and such a row survives only if it has attachments.
  message_text = std::string(trim_unicode_space(without_object_marks(message_text)));
  if (message_text.empty() && !has_attachments) return std::nullopt;

  const auto id = row.text(guid);
  if (!id || !*id || !is_valid_utf8(**id)) return std::nullopt;

  BridgeMessage out;
  out.id = **id;
  out.chat = *chat;
  out.outgoing = number(from_me) != 0;
  out.group = number(style) == 43;
  if (out.group) {
    if (const auto title = words(display); title && !blank(*title)) out.name = *title;
    // Only incoming group messages carry a sender; in a direct chat the name already tells who the
    // other person is.
    if (!out.outgoing) out.sender = sender_name(contacts, handle_id);
  } else {
    out.name = contact_name(contacts, *chat);
  }
  out.text = std::move(message_text);
  if (has_attachments) out.kind = "attachment";
  const auto via = words(service);
  // RCS is folded into SMS, and any other value, a missing one included, becomes iMessage.
  out.service = via && (*via == "SMS" || *via == "RCS") ? "SMS" : "iMessage";
  double when = 0;
  switch (row.type(date)) {
    case ColumnType::integer: when = static_cast<double>(number(date)); break;
    case ColumnType::null: break;
    default: return std::nullopt;
  }
  // Dates may be stored in seconds or nanoseconds, told apart by size. 700'000'000'000'000'000 is
  // over the limit and becomes 700'000'000 seconds; a stored 700'000'000 stays as it is. Both give
  // a Unix time of 1'678'307'200.
  if (std::fabs(when) > 100'000'000'000.0) when /= static_cast<double>(nanos_per_second);
  out.ts = when + static_cast<double>(apple_epoch_unix);
  return out;
}

// Runs one contact query and adds each row under its phone or its address. A failed step ends the
// reading quietly, and the names added so far stay in the map.
void read_contacts(const ReadonlyDb& db, std::string_view tail, bool phones, ContactMap& map) {
  auto statement = db.prepare(std::string(contact_name_sql) + std::string(tail));
  if (!statement) return;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) return;
    const auto person = statement->text(0).value_or(std::nullopt);
    const auto organisation = statement->text(1).value_or(std::nullopt);
    const auto value = statement->text(2).value_or(std::nullopt);
    // The organisation is used when both name parts are blank. If that is missing too, the name is
    // empty and add_contact drops the entry.
    const std::string name = person && !blank(*person) ? *person : organisation.value_or("");
    if (!value) continue;
    if (phones) {
      add_contact(map, name, *value, std::nullopt);
    } else {
      add_contact(map, name, std::nullopt, *value);
    }
  }
}

}  // namespace

std::filesystem::path messages_db_path(const std::filesystem::path& home) {
  return home / "Library" / "Messages" / "chat.db";
}

Json bridge_message_json(const BridgeMessage& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["chat"] = m.chat;
  // A missing optional is written as null rather than left out, so the record has the same keys
  // for every message.
  out["name"] = m.name ? Json(*m.name) : Json(nullptr);
  out["sender"] = m.sender ? Json(*m.sender) : Json(nullptr);
  out["outgoing"] = m.outgoing;
  out["group"] = m.group;
  out["text"] = m.text;
  out["kind"] = m.kind ? Json(*m.kind) : Json(nullptr);
  out["service"] = m.service;
  out["ts"] = m.ts;
  return out;
}

// Picks the cursor from which read_new_messages should start, as the row id just before the first
// message wanted.
std::expected<std::int64_t, DbError> messages_cursor_task(const std::filesystem::path& chat_db, std::int64_t now_unix) {
  auto db = ReadonlyDb::open(chat_db);
  if (!db) return std::unexpected(db.error());
  // With now_unix at 1'700'000'000 this is 721'433'600 seconds on the Messages clock, then scaled
  // to nanoseconds to compare with the date column.
  const std::int64_t since = (now_unix - apple_epoch_unix - three_days) * nanos_per_second;
  auto first = query_integer(*db, "SELECT MIN(ROWID) FROM message WHERE date >= ?1", since);
  if (!first) return std::unexpected(first.error());
  // Reading takes rows above the cursor, so one is subtracted: if row 500 is the first recent one,
  // 499 makes it the first row read. MIN over no rows gives NULL, which arrives here as an empty
  // optional and falls through to the newest row id.
  if (*first) return **first - 1;
  auto last = query_integer(*db, "SELECT COALESCE(MAX(ROWID), 0) FROM message");
  if (!last) return std::unexpected(last.error());
  return last->value_or(0);
}

// Opens the database anew for each call. An error on any row discards the whole batch, and the
// caller gets no new cursor with it.
std::expected<NewMessages, DbError> read_new_messages(const std::filesystem::path& chat_db, std::int64_t cursor,
                                                      const ContactMap& contacts) {
  auto db = ReadonlyDb::open(chat_db);
  if (!db) return std::unexpected(db.error());
  auto rows = db->prepare(new_rows_sql);
  if (!rows) return std::unexpected(rows.error());
  if (auto bound = rows->bind(1, cursor); !bound) return std::unexpected(bound.error());
  if (auto bound = rows->bind(2, messages_read_limit); !bound) return std::unexpected(bound.error());
  NewMessages out;
  out.cursor = cursor;
  while (true) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The row id is what the cursor moves by; without one the row cannot be passed safely.
    auto id = rows->integer(rowid);
    if (!id || !*id) return std::unexpected(id ? DbError{"a message without a row id"} : id.error());
    // Moved before the row is judged, so a skipped row is not read again. With no rows at all the
    // cursor stays as it was passed in.
    out.cursor = **id;
    if (auto message = message_from_row(*rows, contacts)) out.messages.push_back(std::move(*message));
  }
  return out;
}

ContactMap load_contacts(const std::filesystem::path& home) {
  ContactMap map;
  const auto folder = home / "Library" / "Application Support" / "AddressBook";
  // The top-level file comes first, and since the first name under a key stays, its names win over
  // those from the Sources folders.
  std::vector<std::filesystem::path> candidates{folder / contacts_file};
  std::error_code listing;
  // The error code keeps a missing or unreadable Sources folder from throwing; the loop then ends
  // with the candidates found so far.
  for (std::filesystem::directory_iterator it(folder / "Sources", listing), end; !listing && it != end;
       it.increment(listing)) {
    candidates.push_back(it->path() / contacts_file);
  }
  for (const auto& candidate : candidates) {
    std::error_code kind;
    if (!std::filesystem::is_regular_file(candidate, kind)) continue;
    auto db = ReadonlyDb::open(candidate);
    if (!db) continue;
    read_contacts(*db, phones_sql, true, map);
    read_contacts(*db, addresses_sql, false, map);
  }
  return map;
}

// A phone takes precedence if both values are given. Phones with too few digits and addresses
// without an "@" are dropped, because contact_name could never look them up.
void add_contact(ContactMap& map, std::string_view name, std::optional<std::string_view> phone,
                 std::optional<std::string_view> address) {
  const std::string trimmed(trim_unicode_space(name));
  if (trimmed.empty()) return;
  if (phone) {
    if (auto key = phone_digits(*phone)) map.phones.try_emplace(*key, trimmed);
  } else if (address) {
    const std::string key = address_key(*address);
    if (key.find('@') != std::string::npos) map.addresses.try_emplace(key, trimmed);
  }
}

// Keeping the last ten digits lets a number match with or without its country code: "+1 (212)
// 555-0123" has eleven digits and gives "2125550123", the same key as "212-555-0123". Fewer than
// seven digits give no key.
std::optional<std::string> phone_digits(std::string_view text) {
  std::string digits;
  std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
  if (digits.size() < 7) return std::nullopt;
  return digits.size() > 10 ? digits.substr(digits.size() - 10) : digits;
}

// An "@" alone decides which map is searched, and there is no second try in the other one.
std::optional<std::string> contact_name(const ContactMap& map, std::string_view handle) {
  if (handle.find('@') != std::string_view::npos) {
    const auto found = map.addresses.find(address_key(handle));
    if (found != map.addresses.end()) return found->second;
    return std::nullopt;
  }
  const auto key = phone_digits(handle);
  if (!key) return std::nullopt;
  const auto found = map.phones.find(*key);
  if (found != map.phones.end()) return found->second;
  return std::nullopt;
}

// A known contact is shown as the name followed by the handle in brackets, an unknown one as the
// bare handle.
std::optional<std::string> sender_name(const ContactMap& map, const std::optional<std::string>& handle) {
  if (!handle) return std::nullopt;
  if (auto name = contact_name(map, *handle)) return *name + " (" + *handle + ")";
  return *handle;
}

// Looks for the class name "NSString", then for a "+" within the next 16 bytes; a length and the
// text itself follow it. Whatever does not fit this shape gives an empty string, never a partial
// text.
std::string decode_attributed_body(std::string_view blob) {
  if (blob.size() < 8) return {};
  const auto marker = blob.find("NSString");
  if (marker == std::string_view::npos) return {};
  const std::size_t search_from = marker + 8;
  const std::size_t search_end = std::min(blob.size(), search_from + 16);
  std::size_t plus = std::string_view::npos;
  for (std::size_t at = search_from; at < search_end; ++at) {
    if (blob[at] == '+') {
      plus = at;
      break;
    }
  }
  if (plus == std::string_view::npos || plus + 1 >= blob.size()) return {};
  const auto lead = static_cast<unsigned char>(blob[plus + 1]);
  std::size_t length_bytes = 0;
  std::uint64_t length = 0;
  // A lead byte below 0x80 is the length itself. 0x81 announces two length bytes and 0x82 four,
  // lowest byte first: 0x81 0x2C 0x01 means 44 + 256 = 300 bytes of text, starting four bytes
  // after the "+".
  if (lead < 0x80) {
    length_bytes = 1;
    length = lead;
  } else if (lead == 0x81 || lead == 0x82) {
    const std::size_t width = lead == 0x81 ? 2 : 4;
    length_bytes = 1 + width;
    if (plus + 1 + length_bytes > blob.size()) return {};
    for (std::size_t i = 0; i < width; ++i) {
      length |= static_cast<std::uint64_t>(static_cast<unsigned char>(blob[plus + 2 + i])) << (8 * i);
    }
  } else {
    return {};
  }
  const std::size_t start = plus + 1 + length_bytes;
  // The start is checked first so that the subtraction cannot wrap around, and comparing this way
  // avoids adding an untested length to an offset.
  if (start > blob.size() || length > blob.size() - start) return {};
  const std::string decoded = utf8_lossy(blob.substr(start, static_cast<std::size_t>(length)));
  return std::string(trim_unicode_space(without_object_marks(decoded)));
}

// Finds an access refusal by its wording, with upper and lower case told apart, and answers with
// the setting to change. Other errors keep their own text.
std::string messages_read_error(const DbError& error) {
  for (std::string_view refusal : {"authorization denied", "unable to open", "not authorized", "Operation not permitted"}) {
    if (error.text.find(refusal) != std::string::npos) {
      return "Vorn needs Full Disk Access to read Messages: System Settings → Privacy & Security → Full Disk Access, "
             "turn on Vorn, then open Vorn again";
    }
  }
  return "Messages couldn't be read: " + error.text;
}

}  // namespace vorn
