// The database behind a test's server: the SQLite file in its data folder, or a database of its
// own on a private PostgreSQL server that the test program starts once.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.hpp"
#include "tests/temp_dir.hpp"

namespace tarvex::testing {

// A PostgreSQL server in a temporary folder, reached only through a unix socket there. As
// root it runs as nobody, since PostgreSQL refuses to run as root; it dies with the program.
class PostgresServer {
 public:
  // The test program's one server, started on first use (a start takes a second or two).
  static std::expected<PostgresServer*, std::string> shared();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A new empty database; its URL.
  std::expected<std::string, std::string> new_database();
  std::string url(std::string_view database) const;

 private:
  PostgresServer() = default;
  std::expected<void, std::string> start();

  TempDir dir_;
  pid_t pid_ = -1;
  int databases_ = 0;
};

enum class Engine { Sqlite, Postgres };
std::string engine_name(Engine engine);
// So that GoogleTest names the engine in a test's listing rather than its bytes.
void PrintTo(Engine engine, std::ostream* out);

// One test's database on the engine.
class TestDatabase {
 public:
  // For PostgreSQL a fresh database; `data` is the server's data folder either way.
  static std::expected<TestDatabase, std::string> make(Engine engine,
                                                       const std::filesystem::path& data);

  // The arguments that point tarvex-server at it, beside its --data.
  std::vector<std::string> args() const;
  server::store::StoreLocation location() const;
  // Each row of the query's result, its columns joined by '|'; nothing when it failed.
  std::optional<std::vector<std::string>> rows(const std::string& sql) const;

 private:
  TestDatabase(std::filesystem::path data, std::string url)
      : data_(std::move(data)), url_(std::move(url)) {}
  std::filesystem::path data_;
  std::string url_;  // empty: SQLite
};

}  // namespace tarvex::testing
