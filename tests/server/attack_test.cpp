// The server under attack, against the real process on loopback: requests that never end,
// connections dripping bytes at a lowered file limit or past the connection cap, and a slow key
// address. Beside each, a match keeps its snapshot rate and a signed-in player stays served;
// the figures are printed for the record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/server/game_fixture.hpp"
#include "tests/server/google_signer.hpp"
#include "tests/server/raw_socket.hpp"

namespace tarvex::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Requests one part of which never ends, and what the server must answer to each.
struct Endless {
  const char* name;
  std::string head;
  std::string filler;  // sent over and over after the head
  std::string status;
};

std::vector<Endless> endless_requests() {
  const std::string chunked =
      "PUT /api/me/username HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunks;  // each well formed, the body only too long
  while (chunks.size() < 64 * 1024) chunks += "400\r\n" + std::string(1024, 'a') + "\r\n";
  const std::string letters(64 * 1024, 'a');
  return {
      {"header", "GET /api/me HTTP/1.1\r\nHost: x\r\nX-Long: ", letters, "431"},
      {"chunk extension", chunked + "5;ext=", letters, "400"},
      {"trailer", chunked + "5\r\nhello\r\n0\r\nX-Trailer: ", letters, "431"},
      {"body", chunked, chunks, "413"},
  };
}

// Sends the request until the server answers (64 MiB at most): the answer, and the bytes sent.
std::pair<std::string, std::size_t> send_endless(const Raw& raw, const Endless& request) {
  if (raw.send_some(request.head) != static_cast<long>(request.head.size())) return {};
  std::string answer;
  std::size_t sent = 0;
  while (answer.empty() && sent < 64u * 1024 * 1024) {
    const long n = raw.send_some(request.filler);
    if (n < 0) break;
    sent += static_cast<std::size_t>(n);
    answer = raw.read(milliseconds(n == 0 ? 5 : 0));
  }
  if (answer.empty()) answer = raw.read(milliseconds(2000));
  return {answer, sent};
}

// Snapshots go out 30 a second, and a server behind on a busy machine catches up in a burst,
// so a gap between two fails only from a stall: an attack the match waited on (the slow key
// address answers after 1.5 s, a dripping request's deadline is 5 s) would hold it that long.
constexpr auto kStall = milliseconds(1000);
// A request the drips locked out waits for one of them to reach its 5 s deadline; one let in
// may still wait out the accept loop's longest rest, half a second.
constexpr auto kLockedOut = milliseconds(2000);
// Anything that waited on the slow key address waits up to its 1.5 s.
constexpr auto kBehindTheKeys = milliseconds(1000);

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double p99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// Ann and Ben play; the player Ann asks /api/me over fresh connections while an attack runs.
class UnderAttack : public Game {
 protected:
  UnderAttack() { seconds = "300"; }

  void start_match() {
    ann = player("Ann");
    ben = player("Ben");
    ann->send(cm::CreateRoom{2});
    ben->send(cm::JoinRoom{room_of(ann).code});
    (void)room_of(ben);
    ann->send(cm::StartMatch{});
    ASSERT_TRUE(ben->next_of<sm::MatchStarted>());
    ASSERT_TRUE(ben->next_of<sm::Snapshot>());
    while (ben->next(milliseconds(0))) {
    }
  }

  // Asks /api/me every 100 ms for `how_long`: the slowest answer, and whether every one was a
  // 200. The first (behind the attack's own burst) is printed apart. Ben's snapshots of that
  // time then must keep their rate.
  std::pair<Clock::duration, bool> probe(Clock::duration how_long, std::string_view attack) {
    std::vector<Clock::duration> took;
    bool all_fine = true;
    const auto began = Clock::now();
    while (Clock::now() < began + how_long) {
      const auto asked = Clock::now();
      const auto me = request("GET", server->url() + "/api/me", {}, tokens["Ann"]);
      took.push_back(Clock::now() - asked);
      all_fine = all_fine && me.status == 200;
      std::this_thread::sleep_until(asked + milliseconds(100));
    }
    const auto ended = Clock::now();
    const auto slowest_after =
        took.size() > 1 ? *std::max_element(took.begin() + 1, took.end()) : Clock::duration{};
    fmt::print("[ figures  ] {}: /api/me first {:.1f} ms, slowest after {:.1f} ms\n", attack,
               ms(took.front()), ms(slowest_after));
    expect_steady(began, ended, attack);
    return {std::ranges::max(took), all_fine};
  }

  // Ben's snapshots that arrived from `began` to `ended` kept their rate, without a stall. Those
  // queued before came in while the attack was set up, and would flatter the rate.
  void expect_steady(Clock::time_point began, Clock::time_point ended, std::string_view attack) {
    std::vector<Clock::time_point> arrivals;
    while (const auto r = ben->next(milliseconds(0))) {
      if (r->at >= began && r->at <= ended && r->message &&
          std::holds_alternative<sm::Snapshot>(*r->message)) {
        arrivals.push_back(r->at);
      }
    }
    ASSERT_GE(arrivals.size(), 2u) << attack;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      gaps.push_back(ms(arrivals[i] - arrivals[i - 1]));
    }
    // Over the span of the snapshots themselves, so a burst at the window's end neither counts
    // without its time nor its time without it.
    const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
    const double rate = static_cast<double>(arrivals.size() - 1) / span;
    const double longest = std::ranges::max(gaps);
    fmt::print("[ figures  ] {}: {} snapshots, {:.1f}/s, p99 gap {:.1f} ms, longest {:.1f} ms\n",
               attack, arrivals.size(), rate, p99(gaps), longest);
    EXPECT_GE(rate, 27.0) << attack;
    EXPECT_LT(longest, ms(kStall)) << attack;
  }

  Client ann, ben;
};

TEST_F(UnderAttack, EndlessRequestPartsAreRefusedAndClosedInBoundedMemory) {
  start_match();
  const std::size_t start = server->resident_kib();
  const auto requests = endless_requests();
  for (const auto& request : requests) {
    const Raw raw(server->port());
    const auto [answer, sent] = send_endless(raw, request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + request.status)) << request.name << ": " << answer;
    EXPECT_TRUE(raw.closed_by_peer(milliseconds(3000))) << request.name;
    EXPECT_LT(sent, 4u * 1024 * 1024) << request.name;
  }
  // The same again and again, from four clients, beside the match and the player.
  std::atomic<bool> stop{false};
  std::vector<std::future<void>> attackers;
  for (int i = 0; i < 4; ++i) {
    attackers.push_back(std::async(std::launch::async, [&, i] {
      for (std::size_t n = static_cast<std::size_t>(i); !stop; ++n) {
        const Raw raw(server->port());
        (void)send_endless(raw, requests[n % requests.size()]);
      }
    }));
  }
  const auto [slowest, fine] = probe(std::chrono::seconds(2), "endless request parts");
  stop = true;
  for (auto& attacker : attackers) attacker.get();
  EXPECT_TRUE(fine);
  EXPECT_LT(slowest, milliseconds(1000));
  EXPECT_LT(server->resident_kib(), start + 4 * 1024);
}

TEST_F(UnderAttack, DripsAtALoweredFileLimitLockNobodyOutAndTheAcceptLoopRests) {
  start_match();
  const rlimit limit{200, 200};
  ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  std::vector<std::unique_ptr<Raw>> drips;
  for (int i = 0; i < 400; ++i) {
    drips.push_back(std::make_unique<Raw>(server->port()));
    drips.back()->send_some("G");
  }
  const double cpu_before = server->cpu_seconds();
  const auto began = Clock::now();
  const auto [slowest, fine] = probe(std::chrono::seconds(3), "drips past the file limit");
  const double busy = (server->cpu_seconds() - cpu_before) /
                      std::chrono::duration<double>(Clock::now() - began).count();
  fmt::print("[ figures  ] server processor use meanwhile: {:.0f} % of a core\n", busy * 100);
  EXPECT_TRUE(fine);
  EXPECT_LT(slowest, kLockedOut);
  // Processor time, not wall time: load gives the server less of it, never more, so only a
  // loop that spins at the file limit reaches half a core.
  EXPECT_LT(busy, 0.5);
  EXPECT_NE(server->log().find("accept_failed"), std::string::npos);
}

class AtTheCap : public UnderAttack {
 protected:
  AtTheCap() { options = {"--max-connections", "60"}; }
};

TEST_F(AtTheCap, TheLongestWaitingRequestGivesWayToANewClient) {
  start_match();
  std::vector<std::unique_ptr<Raw>> drips;
  for (int i = 0; i < 150; ++i) {
    drips.push_back(std::make_unique<Raw>(server->port()));
    drips.back()->send_some("G");
  }
  const auto [slowest, fine] = probe(std::chrono::seconds(2), "drips past the connection cap");
  EXPECT_TRUE(fine);
  EXPECT_LT(slowest, kLockedOut);
  // The match's own connections were never let go.
  ann->send(cm::Ping{3.0});
  EXPECT_TRUE(ann->next_of<sm::Pong>());
}

// Google's key address as a slow network would serve it: one answer at a time, late.
class SlowKeyServer {
 public:
  SlowKeyServer(std::string body, milliseconds delay) : body_(std::move(body)), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A key address that could not listen would read as a server that never asks it.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::system_error(errno, std::generic_category(), "the slow key address");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowKeyServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/keys", port_); }
  int fetches() const { return fetches_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++fetches_;
      std::string request;
      char chunk[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      std::this_thread::sleep_for(delay_);
      const std::string answer = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: max-age=3600\r\n"
          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
          body_.size(), body_);
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::string body_;
  milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> fetches_{0};
  std::thread thread_;
};

constexpr std::string_view kProject = "tarvex-test";

class SlowKeys : public UnderAttack {
 protected:
  SlowKeys() {
    options = {"--firebase-project", std::string(kProject), "--google-keys", keys.url()};
  }
  GoogleSigner signer;
  SlowKeyServer keys{signer.published_keys(), milliseconds(1500)};
};

TEST_F(SlowKeys, OnlyTheSignInsThatNeedTheKeysWaitForThem) {
  start_match();
  const auto sign_in = [&](const std::string& token) {
    return request("POST", server->url() + "/api/auth/google", json{{"id_token", token}}.dump());
  };
  // Four clients naming random key ids, each forcing a fetch if it could.
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::future<void>> attackers;
  for (int i = 0; i < 4; ++i) {
    attackers.push_back(std::async(std::launch::async, [&, i] {
      std::mt19937 random(static_cast<unsigned>(i));
      while (!stop) {
        const auto token = signer.sign({{"alg", "RS256"}, {"kid", std::to_string(random())}},
                                       GoogleSigner::claims(kProject, "attacker"));
        if (sign_in(token).status == 401) ++refused;
      }
    }));
  }
  std::this_thread::sleep_for(milliseconds(200));
  const auto [slowest, fine] = probe(std::chrono::seconds(3), "a slow key address");
  EXPECT_TRUE(fine);
  EXPECT_LT(slowest, kBehindTheKeys);
  // Hellos are checked beside the waiting sign-ins, not behind them. One after another: should
  // they wait on the keys, the first may catch a fetch near its end, the next waits a whole one.
  for (const char* name : {"Cal", "Dee", "Eve"}) {
    const auto asked = Clock::now();
    (void)player(name);
    const auto took = Clock::now() - asked;
    fmt::print("[ figures  ] {}'s hello to welcome beside a slow key address: {:.1f} ms\n", name,
               ms(took));
    EXPECT_LT(took, kBehindTheKeys) << name;
  }
  // The keys came in the end: a good token signs in.
  const auto good = sign_in(signer.token(kProject, "sub-1"));
  EXPECT_EQ(good.status, 200) << good.body;
  stop = true;
  for (auto& attacker : attackers) attacker.get();
  EXPECT_GT(refused.load(), 0);
  // One fetch at a time, at most one a second.
  EXPECT_LE(keys.fetches(), 6);
}

}  // namespace
}  // namespace tarvex::testing
