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

  // One of the test's own, which it may halt and resume; the shared one must stay up. It has
  // a second door, a socket in a folder of its own, that a test can close to one client (the
  // server under test) while it stays open to the others.
  static std::expected<std::unique_ptr<PostgresServer>, std::string> start_private();

  // A new empty database; its URL.
  std::expected<std::string, std::string> new_database();
  std::string url(std::string_view database) const;
  // A database URL of url()'s through the second door instead, and that door's socket.
  std::string side_url(std::string_view url) const;
  std::filesystem::path side_socket() const;

  // Stops it as a host's service manager would (its fast shutdown): every connection is cut.
  // Its immediate shutdown would lose the last commits, which this server makes lazily.
  void halt();
  enum class Doors { Both, MainOnly };
  // Starts it again on the same data.
  std::expected<void, std::string> resume(Doors doors = Doors::Both);

 private:
  PostgresServer() = default;
  std::expected<void, std::string> start();

  TempDir dir_;
  std::filesystem::path side_;  // empty: one door only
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
  // A fresh database on that server.
  static std::expected<TestDatabase, std::string> make_on(PostgresServer& server,
                                                          const std::filesystem::path& data);

  // The arguments that point tarvex-server at it, beside its --data.
  std::vector<std::string> args() const;
  // Empty for SQLite.
  const std::string& url() const { return url_; }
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
