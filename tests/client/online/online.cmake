# Online services, against real loopback servers that the tests start themselves.
add_library(tarvex_online_test_support STATIC client/online/loopback.cpp)
target_link_libraries(tarvex_online_test_support PUBLIC game_core fmt::fmt PRIVATE tarvex_warnings)

tarvex_test(online_backend_test THREADED
  SOURCES client/online/backend_test.cpp client/online/channel_test.cpp
  LIBS tarvex_online tarvex_online_test_support)
tarvex_test(online_session_test
  SOURCES client/online/session_test.cpp
  LIBS tarvex_online)
# Its own program: the drop test counts the process's threads.
tarvex_test(online_login_test THREADED
  SOURCES client/online/login_test.cpp
  LIBS tarvex_online tarvex_online_test_support)
# Headless Chromium driven by node (tests/client/online/browser/drive_sign_in.mjs).
tarvex_test(online_browser_test
  SOURCES client/online/browser_sign_in_test.cpp
  LIBS tarvex_online)
include(client/online/connection.cmake)
