# The game-server connection against real loopback WebSocket servers (plain and TLS) that the
# tests start themselves, and the client side of an online match.
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)

# Beast's server side, shared with the connection benchmarks.
add_library(tarvex_ws_test_server STATIC client/online/connection_server.cpp)
target_link_libraries(tarvex_ws_test_server
  PUBLIC Threads::Threads
  PRIVATE Boost::headers OpenSSL::SSL OpenSSL::Crypto fmt::fmt tarvex_warnings)
target_include_directories(tarvex_ws_test_server PUBLIC "${PROJECT_SOURCE_DIR}")

tarvex_test(online_connection_test THREADED
  SOURCES client/online/connection_test.cpp
  LIBS tarvex_net tarvex_ws_test_server tarvex_online_test_support fmt::fmt)
tarvex_test(online_match_test
  SOURCES client/online/online_match_test.cpp
  LIBS tarvex_online_match fmt::fmt)
