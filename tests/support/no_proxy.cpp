// Built into every test program: the servers the tests start listen on loopback and must be
// reached directly, so proxy settings of the environment are dropped before any test runs
// (libcurl would otherwise send the requests, and programs started by the tests theirs, to the
// proxy).
#include <cstdlib>
#include <initializer_list>

namespace {

const bool kProxiesCleared = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "socks_proxy", "SOCKS_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

}  // namespace
