// A thin layer over libpq: owned results and connections, values always bound as parameters,
// one-line errors in the database's own words.
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tarvex::server::store::postgres {

struct FreeResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, FreeResult>;

struct CloseConnection {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, CloseConnection>;

// Every value goes in binary with its length: text cannot be cut short by a NUL inside it (the
// server refuses it instead), and no value is ever part of the statement's text.
class Param {
 public:
  // Implicit, so that a statement's values read as a plain list.
  Param(std::string_view text);                       // NOLINT(google-explicit-constructor)
  Param(const std::string& text);                     // NOLINT(google-explicit-constructor)
  Param(const std::array<std::uint8_t, 32>& digest);  // NOLINT(google-explicit-constructor)
  Param(std::int64_t number);                         // NOLINT(google-explicit-constructor)

  Oid type() const { return type_; }
  // Never a null pointer, which libpq would take for SQL NULL.
  const char* data() const;
  int size() const;

 private:
  Oid type_;
  std::variant<std::string_view, std::array<char, 8>> value_;
};

// The statement's result, whatever its status.
Result send(PGconn* db, const char* sql, std::initializer_list<Param> params);
bool succeeded(const PGresult* result);
// The failure's message, from the result or else from the connection.
std::string error_of(PGconn* db, const PGresult* result);
std::expected<Result, std::string> exec(PGconn* db, const char* sql,
                                        std::initializer_list<Param> params = {});
// Several statements at once, without parameters: the migrations.
std::expected<void, std::string> exec_script(PGconn* db, const char* sql);

// libpq's messages end in a newline and may run over several lines; the log wants one.
std::string one_line(const char* message);
// A count or a number column, as libpq gives it in text.
std::int64_t number(const char* text);

// Rolls back unless committed, so that no failure leaves the connection inside a transaction.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(PGconn* db);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, std::string> commit();

 private:
  explicit Transaction(PGconn* db) : db_(db) {}
  PGconn* db_;
};

}  // namespace tarvex::server::store::postgres
