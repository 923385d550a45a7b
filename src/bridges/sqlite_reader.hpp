#pragma once
// Read-only access to SQLite databases that belong to other programs: opened without creating,
// never written, one connection per job. Failures carry the library's own message.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vorn {

struct DbError {
  std::string text;
};

class DbStatement;

class ReadonlyDb {
 public:
  // The file read-only (never created), no-mutex mode, extended result codes, a 2000 ms busy timeout.
  static std::expected<ReadonlyDb, DbError> open(const std::filesystem::path& path);
  std::expected<DbStatement, DbError> prepare(std::string_view sql) const;
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
};

enum class ColumnType : std::uint8_t { integer, real, text, blob, null };

class DbStatement {
 public:
  std::expected<void, DbError> bind(int index, std::int64_t value);
  std::expected<void, DbError> bind(int index, std::string_view text);
  std::expected<void, DbError> bind_null(int index);
  // True while a row is ready; false once the statement is done.
  std::expected<bool, DbError> step();

  ColumnType type(int column) const;
  // Null reads as nothing; a value of another kind is an error naming the column.
  std::expected<std::optional<std::int64_t>, DbError> integer(int column) const;
  std::expected<std::optional<std::string>, DbError> text(int column) const;
  std::string blob(int column) const;  // the bytes of a blob column

 private:
  friend class ReadonlyDb;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  DbStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  DbError error() const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// One value of a statement that answers one row and one integer column (COUNT, MAX, MIN):
// nothing when that value is null.
std::expected<std::optional<std::int64_t>, DbError> query_integer(const ReadonlyDb& db, std::string_view sql,
                                                                  std::optional<std::int64_t> parameter = {});

}  // namespace vorn
