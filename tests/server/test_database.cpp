#include "tests/server/test_database.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "tests/server/child_process.hpp"

namespace tarvex::testing {
namespace {

// The newest installed PostgreSQL's programs.
std::optional<std::filesystem::path> postgres_bin() {
  std::optional<std::filesystem::path> newest;
  std::error_code ec;
  // With an error code a missing folder gives an empty loop instead of an exception, and the
  // result stays empty.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const auto bin = entry.path() / "bin";
    if (!std::filesystem::exists(bin / "postgres")) continue;
    // Versions are compared as numbers, taken from the folder above bin: as text, "9.6" would sort
    // after "16".
    const auto version = [](const std::filesystem::path& p) {
      return std::atoi(p.parent_path().filename().c_str());
    };
    if (!newest || version(bin) > version(*newest)) newest = bin;
  }
  return newest;
}

// Whom PostgreSQL runs as: ourselves, unless we are root.
std::optional<User> unprivileged_user() {
  if (::getuid() != 0) return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  // 65534 is the customary id of nobody, used when the system has no such entry.
  if (!nobody) return User{65534, 65534};
  return User{nobody->pw_uid, nobody->pw_gid};
}

}  // namespace

std::expected<PostgresServer*, std::string> PostgresServer::shared() {
  // Started once for the whole program and stopped at its exit.
  static std::unique_ptr<PostgresServer> server;
  static std::string failure;
  // A failed start is remembered, so later tests report the same reason at once and do not wait
  // for another attempt.
  if (!server && failure.empty()) {
    // The constructor is private, which puts it out of reach of make_unique.
    std::unique_ptr<PostgresServer> started(new PostgresServer);
    if (auto done = started->start(); done) {
      server = std::move(started);
    } else {
      failure = done.error();
    }
  }
  if (!server) return std::unexpected(failure);
  return server.get();
}

std::expected<void, std::string> PostgresServer::start() {
  const auto bin = postgres_bin();
  if (!bin) return std::unexpected("no PostgreSQL under /usr/lib/postgresql: run install-deps");
  const auto user = unprivileged_user();
  if (user && ::chown(dir_.path().c_str(), user->uid, user->gid) != 0) {
    return std::unexpected("cannot hand the temporary folder to nobody");
  }
  const auto log = dir_.path() / "postgres.log";
  const auto data = dir_.path() / "cluster";
  const pid_t initdb = spawn({(*bin / "initdb").string(), "-D", data.string(), "-U", "tarvex", "-A",
                              "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                             dir_.path(), log, user, Tie::Loose);
  int status = 0;
  if (initdb < 0 || ::waitpid(initdb, &status, 0) != initdb || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::unexpected("initdb failed: " + tail_of(log));
  }
  return resume();
}

std::expected<std::unique_ptr<PostgresServer>, std::string> PostgresServer::start_private() {
  std::unique_ptr<PostgresServer> server(new PostgresServer);
  server->side_ = server->dir_.path() / "side";
  std::error_code ec;
  std::filesystem::create_directory(server->side_, ec);
  if (ec) return std::unexpected("cannot make the second door's folder: " + ec.message());
  if (auto started = server->start(); !started) return std::unexpected(started.error());
  return server;
}

std::expected<void, std::string> PostgresServer::resume(Doors doors) {
  const auto bin = postgres_bin();
  if (!bin) return std::unexpected("no PostgreSQL under /usr/lib/postgresql: run install-deps");
  const auto user = unprivileged_user();
  if (user && !side_.empty() && ::chown(side_.c_str(), user->uid, user->gid) != 0) {
    return std::unexpected("cannot hand the second door's folder to nobody");
  }
  const auto log = dir_.path() / "postgres.log";
  const auto data = dir_.path() / "cluster";
  std::string sockets = dir_.path().string();
  if (!side_.empty() && doors == Doors::Both) sockets += "," + side_.string();
  // No TCP at all: the sockets in the folders are the only ways in. Durability is not the point.
  pid_ = spawn({(*bin / "postgres").string(), "-D", data.string(), "-k", sockets, "-c",
                "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                "full_page_writes=off"},
               dir_.path(), log, user, Tie::ToParent);
  const std::string admin = url("postgres");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (PQping(admin.c_str()) != PQPING_OK) {
    // Reaped here, it is no longer ours to stop: its number may soon be another process's.
    if (ended(pid_)) {
      pid_ = -1;
      return std::unexpected("postgres ended: " + tail_of(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("postgres did not start: " + tail_of(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

PostgresServer::~PostgresServer() {
  stop(pid_, SIGINT, std::chrono::seconds(10));  // SIGINT: its fast shutdown
}

void PostgresServer::halt() {
  stop(pid_, SIGINT, std::chrono::seconds(10));
  pid_ = -1;  // reaped: nothing left for the destructor to wait on
}

std::string PostgresServer::side_url(std::string_view url) const {
  std::string side(url);
  const std::string main_host = "host=" + dir_.path().string();
  if (const auto at = side.find(main_host); at != std::string::npos) {
    side.replace(at, main_host.size(), "host=" + side_.string());
  }
  return side;
}

std::filesystem::path PostgresServer::side_socket() const {
  return side_ / ".s.PGSQL.5432";
}

std::string PostgresServer::url(std::string_view database) const {
  // The host is left empty in its usual place and given as a folder instead, which makes libpq use
  // the unix socket there.
  return fmt::format("postgresql://tarvex@/{}?host={}", database, dir_.path().string());
}

std::expected<std::string, std::string> PostgresServer::new_database() {
  // The cluster is new for each program run, so counting test_1, test_2 and so on is enough to
  // keep the names apart.
  const std::string name = fmt::format("test_{}", ++databases_);
  PGconn* admin = PQconnectdb(url("postgres").c_str());
  // The name is ours, and CREATE DATABASE takes no parameters.
  PGresult* result = PQexec(admin, ("CREATE DATABASE " + name).c_str());
  const bool made = PQresultStatus(result) == PGRES_COMMAND_OK;
  // The message belongs to the connection, so it is copied before PQfinish frees it.
  std::string why = PQerrorMessage(admin);
  PQclear(result);
  PQfinish(admin);
  if (!made) return std::unexpected("cannot create a database: " + why);
  return url(name);
}

std::string engine_name(Engine engine) {
  return engine == Engine::Sqlite ? "sqlite" : "postgres";
}

void PrintTo(Engine engine, std::ostream* out) {
  *out << engine_name(engine);
}

std::expected<TestDatabase, std::string> TestDatabase::make(Engine engine,
                                                            const std::filesystem::path& data) {
  if (engine == Engine::Sqlite) return TestDatabase(data, "");
  auto server = PostgresServer::shared();
  if (!server) return std::unexpected(server.error());
  return make_on(**server, data);
}

std::expected<TestDatabase, std::string> TestDatabase::make_on(PostgresServer& server,
                                                               const std::filesystem::path& data) {
  auto url = server.new_database();
  if (!url) return std::unexpected(url.error());
  return TestDatabase(data, std::move(*url));
}

std::vector<std::string> TestDatabase::args() const {
  if (url_.empty()) return {};
  return {"--database", url_};
}

server::store::StoreLocation TestDatabase::location() const {
  if (url_.empty()) return server::store::SqliteFile{data_ / "tarvex.db"};
  return server::store::PostgresUrl{url_};
}

std::optional<std::vector<std::string>> TestDatabase::rows(const std::string& sql) const {
  std::vector<std::string> rows;
  if (url_.empty()) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    const auto file = data_ / "tarvex.db";
    // Read-only access also keeps a query from creating an empty file where the server has made
    // none. If opening fails, the statement stays null, which finalize accepts, and the handle
    // still has to be closed.
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // SQLite returns a null pointer for NULL, which becomes empty text: the columns 7, NULL
        // and "x" give "7||x".
        const auto* text = sqlite3_column_text(stmt, c);
        row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!ok) return std::nullopt;
    return rows;
  }
  PGconn* db = PQconnectdb(url_.c_str());
  PGresult* result = PQexec(db, sql.c_str());
  // Only a statement that returns rows passes, so an INSERT gives nothing, while a SELECT without
  // matches gives an empty list.
  const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
  for (int r = 0; ok && r < PQntuples(result); ++r) {
    std::string row;
    for (int c = 0; c < PQnfields(result); ++c) {
      // libpq returns an empty string for NULL, which agrees with the SQLite branch.
      row += (c ? "|" : "") + std::string(PQgetvalue(result, r, c));
    }
    rows.push_back(std::move(row));
  }
  PQclear(result);
  PQfinish(db);
  if (!ok) return std::nullopt;
  return rows;
}

}  // namespace tarvex::testing
