#include "server/store/libpq.hpp"

#include <charconv>
#include <utility>
#include <vector>

namespace tarvex::server::store::postgres {
namespace {

// Parameter types, from PostgreSQL's catalog.
constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;
constexpr Oid kBytea = 17;

}  // namespace

Param::Param(std::string_view text) : type_(kText), value_(text) {}

Param::Param(const std::string& text) : Param(std::string_view(text)) {}

Param::Param(const std::array<std::uint8_t, 32>& digest)
    : type_(kBytea),
      value_(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) {}

Param::Param(std::int64_t number) : type_(kInt8), value_(std::array<char, 8>{}) {
  auto& big_endian = std::get<std::array<char, 8>>(value_);
  auto bits = static_cast<std::uint64_t>(number);
  for (std::size_t i = big_endian.size(); i-- > 0; bits >>= 8) {
    big_endian[i] = static_cast<char>(bits & 0xff);
  }
}

const char* Param::data() const {
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    return text->data() ? text->data() : "";
  }
  return std::get<std::array<char, 8>>(value_).data();
}

int Param::size() const {
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    return static_cast<int>(text->size());
  }
  return 8;
}

Result send(PGconn* db, const char* sql, std::initializer_list<Param> params) {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const Param& param : params) {
    types.push_back(param.type());
    values.push_back(param.data());
    lengths.push_back(param.size());
  }
  const std::vector<int> binary(params.size(), 1);
  return Result(PQexecParams(db, sql, static_cast<int>(params.size()), types.data(), values.data(),
                             lengths.data(), binary.data(), 0));
}

bool succeeded(const PGresult* result) {
  const auto status = PQresultStatus(result);
  return result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

std::string error_of(PGconn* db, const PGresult* result) {
  const char* message = result ? PQresultErrorMessage(result) : "";
  return one_line(*message ? message : PQerrorMessage(db));
}

std::expected<Result, std::string> exec(PGconn* db, const char* sql,
                                        std::initializer_list<Param> params) {
  Result result = send(db, sql, params);
  if (!succeeded(result.get())) return std::unexpected(error_of(db, result.get()));
  return result;
}

std::expected<void, std::string> exec_script(PGconn* db, const char* sql) {
  const Result result(PQexec(db, sql));
  if (!succeeded(result.get())) return std::unexpected(error_of(db, result.get()));
  return {};
}

std::string one_line(const char* message) {
  std::string line;
  for (const char* c = message; c && *c; ++c) {
    const bool space = *c == '\n' || *c == '\t' || *c == '\r';
    if (!space) {
      line += *c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "the database failed without saying why" : line;
}

std::int64_t number(const char* text) {
  std::int64_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

std::expected<Transaction, std::string> Transaction::begin(PGconn* db) {
  if (auto begun = exec(db, "BEGIN"); !begun) return std::unexpected(begun.error());
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_) PQclear(PQexec(db_, "ROLLBACK"));
}

std::expected<void, std::string> Transaction::commit() {
  auto done = exec(std::exchange(db_, nullptr), "COMMIT");
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace tarvex::server::store::postgres
