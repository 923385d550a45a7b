/*
 * Builds throwaway Messages and contacts databases on disk, so that the code under test opens real
 * SQLite files at the paths it expects below a home folder. A test fills in a Row and passes it to
 * MessagesHome::add, which writes the message with its handle and chat through WritableDb and
 * answers the message's row id, the number the bridge's cursor counts in. The connection to the
 * message database stays open for the whole test, so rows can be added between reads, while a
 * contacts database is open only while it is being filled. SQL failures are recorded as test
 * failures and don't throw.
 */
#pragma once
// A home folder with a Messages database and contacts databases built from the schema scripts in
// tests/fixtures/messages, and a writer that adds rows the way the Messages application does.
#include "support/fixtures.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <tuple>
#include <vector>

namespace vorn::testing {

// A type of its own so that bytes and text, both held in a std::string, remain different
// alternatives of Value and are bound as different SQLite types.
struct Blob {
  std::string bytes;
};

// Owns one SQLite connection. Copying is ruled out because two objects would close the same
// handle.
class WritableDb {
 public:
  WritableDb(const std::filesystem::path& path, const std::string& schema_file) {
    std::filesystem::create_directories(path.parent_path());
    // Has to be asked before sqlite3_open, which creates a missing file. A database opened a
    // second time keeps its tables and rows, and the schema isn't run again.
    const bool fresh = !std::filesystem::exists(path);
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    exec("PRAGMA synchronous = OFF");  // fixtures need no durability, and a backlog has hundreds of rows
    if (fresh) exec(read_file(fixture("messages/" + schema_file)));
  }
  ~WritableDb() { sqlite3_close(db_); }
  WritableDb(const WritableDb&) = delete;
  WritableDb& operator=(const WritableDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    // SQLite allocates the message and the caller frees it; after a success the pointer is null,
    // which sqlite3_free accepts.
    sqlite3_free(error);
  }
  using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
  // Runs one statement with bound values; answers the new row's id.
  std::int64_t run(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // SQLite numbers its parameters from 1 and the vector counts from 0, so values[0] fills ?1.
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
      const auto& v = values[static_cast<std::size_t>(i)];
      if (std::holds_alternative<std::int64_t>(v)) sqlite3_bind_int64(statement, i + 1, std::get<std::int64_t>(v));
      else if (std::holds_alternative<std::string>(v)) {
        const auto& t = std::get<std::string>(v);
        // SQLITE_TRANSIENT makes SQLite take its own copy, and passing the size keeps any zero
        // bytes inside the text.
        sqlite3_bind_text(statement, i + 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      } else if (std::holds_alternative<Blob>(v)) {
        const auto& b = std::get<Blob>(v).bytes;
        sqlite3_bind_blob(statement, i + 1, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      } else sqlite3_bind_null(statement, i + 1);
    }
    // Expects a statement that returns no rows. A SELECT with results would answer SQLITE_ROW and
    // fail here.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    // Belongs to the connection's latest insert, so the answer only means something after an
    // INSERT.
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

// One message row; unset fields take the table's defaults.
struct Row {
  std::string guid;
  std::optional<std::string> text;
  std::optional<std::string> body;  // attributedBody bytes
  std::int64_t from_me = 0;
  std::optional<std::int64_t> date;
  std::optional<std::string> service = "iMessage";
  std::int64_t attachments = 0;
  // Other than 0 for a row that refers to another message, such as a reaction.
  std::int64_t associated = 0;
  std::optional<std::string> handle;  // the sender's id
  std::optional<std::string> chat;    // chat_identifier; one chat per identifier
  std::optional<std::string> display;
  std::int64_t style = 45;  // 43 is a group
  // Together with is_sent this is what the delivery watch looks at: a value other than 0 is a
  // failed delivery, and is_sent at 1 a successful one.
  std::int64_t error = 0;
  std::int64_t is_sent = 0;
};

// Nanoseconds since 2001-01-01 UTC of a Unix time.
inline std::int64_t apple_nanos(std::int64_t unix_seconds) { return (unix_seconds - 978'307'200) * 1'000'000'000; }

// The members build on each other from top to bottom. They are destroyed in reverse, so the
// database is closed before its folder goes.
struct MessagesHome {
  TempDir dir;
  std::filesystem::path home = dir / "home";
  std::filesystem::path chat_db = home / "Library/Messages/chat.db";
  WritableDb chat{chat_db, "chat.sql"};

  // Adds a new handle row each time, even for an address used before, so the reader is also tried
  // with several handles for one person.
  std::int64_t add(const Row& row) {
    using Value = WritableDb::Value;
    auto opt = [](const std::optional<std::string>& v) -> Value { return v ? Value(*v) : Value(nullptr); };
    // SQLite hands out row ids from 1, so 0 points at no handle.
    std::int64_t handle_id = 0;
    if (row.handle) handle_id = chat.run("INSERT INTO handle (id) VALUES (?1)", {*row.handle});
    const std::int64_t id = chat.run(
        "INSERT INTO message (guid, text, attributedBody, is_from_me, date, service, cache_has_attachments, "
        "associated_message_type, handle_id, error, is_sent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        {row.guid, opt(row.text), row.body ? Value(Blob{*row.body}) : Value(nullptr), row.from_me,
         row.date ? Value(*row.date) : Value(nullptr), opt(row.service), row.attachments, row.associated, handle_id,
         row.error, row.is_sent});
    // Without a chat there is no join row either, which leaves the handle as the only clue to the
    // conversation.
    if (row.chat) {
      const std::int64_t chat_id = chat.run("INSERT INTO chat (chat_identifier, display_name, style) VALUES (?1, ?2, ?3)",
                                            {*row.chat, opt(row.display), row.style});
      chat.run("INSERT INTO chat_message_join (chat_id, message_id) VALUES (?1, ?2)", {chat_id, id});
    }
    return id;
  }

  // A contacts database in the main folder, or in Sources/<source> when a source is named.
  void contacts(const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& people,
                const std::string& source = "") {
    auto folder = home / "Library/Application Support/AddressBook";
    if (!source.empty()) folder = folder / "Sources" / source;
    // Closed when the function returns, so the contacts are complete on disk before a test loads
    // them.
    WritableDb db(folder / "AddressBook-v22.abcddb", "contacts.sql");
    for (const auto& [first, organisation, phone, address] : people) {
      const auto owner = db.run("INSERT INTO ZABCDRECORD (ZFIRSTNAME, ZORGANIZATION) VALUES (?1, ?2)",
                                {first, organisation});
      // An empty string means the person has no number, so no row is written; the address below
      // works the same way.
      if (!phone.empty()) db.run("INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES (?1, ?2)", {owner, phone});
      if (!address.empty()) db.run("INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (?1, ?2)", {owner, address});
    }
  }
};

}  // namespace vorn::testing
