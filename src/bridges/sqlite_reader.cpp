/*
 * A thin read-only layer over SQLite that returns errors as values. ReadonlyDb::open gives a
 * connection, prepare a statement on it, and the caller then binds parameters, steps, and reads
 * columns while a row is current. Column readers keep three outcomes apart: a value, NULL as an
 * empty optional, and a value of another kind as an error. query_integer runs that whole sequence
 * for a single number.
 */
#include "bridges/sqlite_reader.hpp"

#include <sqlite3.h>

namespace vorn {

// This form of close puts off the release until the last statement is finalized, so a connection
// and its statements may be destroyed in either order.
void ReadonlyDb::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void DbStatement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::expected<ReadonlyDb, DbError> ReadonlyDb::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX turns off SQLite's own locking for this connection, so two threads must not use it at
  // the same time.
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  ReadonlyDb db;
  // Owned before the result is checked, because SQLite usually hands back a handle even when
  // opening fails, and it has to be closed. The handle is null only when memory ran out, hence the
  // second source for the message.
  db.db_.reset(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(DbError{raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)});
  }
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to two seconds when another process holds a lock, instead of failing at once.
  sqlite3_busy_timeout(raw, 2000);
  return db;
}

std::expected<DbStatement, DbError> ReadonlyDb::prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  // The length is passed along, so the view need not end in a zero byte.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(DbError{sqlite3_errmsg(db_.get())});
  }
  return DbStatement(db_.get(), raw);
}

DbError DbStatement::error() const { return DbError{sqlite3_errmsg(db_)}; }

std::expected<void, DbError> DbStatement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

std::expected<void, DbError> DbStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view may end before step.
  // Parameter indexes count from 1, unlike columns, which count from 0.
  if (sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

std::expected<void, DbError> DbStatement::bind_null(int index) {
  if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

// True means a row is ready to read and false that there are no more; a lock that outlasts the
// wait comes back as an error.
std::expected<bool, DbError> DbStatement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

ColumnType DbStatement::type(int column) const {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

namespace {
DbError wrong_kind(sqlite3_stmt* statement, int column, std::string_view wanted) {
  const char* name = sqlite3_column_name(statement, column);
  return DbError{"column " + std::string(name ? name : "?") + " is not " + std::string(wanted)};
}
}  // namespace

// The type is checked first because SQLite would otherwise convert silently, turning text such as
// "abc" into 0.
std::expected<std::optional<std::int64_t>, DbError> DbStatement::integer(int column) const {
  switch (type(column)) {
    case ColumnType::null: return std::nullopt;
    case ColumnType::integer: return sqlite3_column_int64(statement_.get(), column);
    default: return std::unexpected(wrong_kind(statement_.get(), column, "a whole number"));
  }
}

std::expected<std::optional<std::string>, DbError> DbStatement::text(int column) const {
  switch (type(column)) {
    case ColumnType::null: return std::nullopt;
    case ColumnType::text: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
      // The size is asked for after the text, the order SQLite wants, and it keeps zero bytes
      // inside the value.
      return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
    }
    default: return std::unexpected(wrong_kind(statement_.get(), column, "text"));
  }
}

std::string DbStatement::blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  // SQLite gives a null pointer for an empty blob as well as for NULL; both become an empty
  // string.
  return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

// Reads the first column of the first row and ignores further rows. An empty optional means either
// no row or a NULL, as MIN gives over an empty set.
std::expected<std::optional<std::int64_t>, DbError> query_integer(const ReadonlyDb& db, std::string_view sql,
                                                                  std::optional<std::int64_t> parameter) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (parameter) {
    if (auto bound = statement->bind(1, *parameter); !bound) return std::unexpected(bound.error());
  }
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return statement->integer(0);
}

}  // namespace vorn
