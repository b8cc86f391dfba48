# The game-server connection (Boost.Beast over Asio, OpenSSL for "wss") and the client side of
# an online match. Beast stays inside connection.cpp; the match library does not link it.
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

add_library(tarvex_net STATIC
  online/catching_up.cpp
  online/connection.cpp
  online/connection_url.cpp)
target_link_libraries(tarvex_net
  PUBLIC game_core Threads::Threads
  PRIVATE Boost::headers OpenSSL::SSL OpenSSL::Crypto fmt::fmt tarvex_warnings)

add_library(tarvex_online_match STATIC
  online/online_match.cpp)
target_link_libraries(tarvex_online_match
  PUBLIC game_core tarvex_present
  PRIVATE fmt::fmt tarvex_warnings)
