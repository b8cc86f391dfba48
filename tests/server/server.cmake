# tarvex-server: the real program on loopback with a temporary data folder, and its parts.
find_package(SQLite3 REQUIRED)

add_library(tarvex_server_test_support STATIC
  server/server_process.cpp
  server/google_signer.cpp)
target_link_libraries(tarvex_server_test_support
  PUBLIC tarvex_online_test_support tarvex_server_core
  PRIVATE tarvex_warnings)
target_compile_definitions(tarvex_server_test_support
  PRIVATE TARVEX_SERVER_EXE="$<TARGET_FILE:tarvex-server>")
add_dependencies(tarvex_server_test_support tarvex-server)

tarvex_test(server_accounts_test
  SOURCES server/sign_in_test.cpp server/process_test.cpp
  LIBS tarvex_server_test_support SQLite::SQLite3)
tarvex_test(server_account_client_test
  SOURCES server/account_client_test.cpp
  LIBS tarvex_server_test_support tarvex_online SQLite::SQLite3)
tarvex_test(server_parts_test
  SOURCES server/keys_test.cpp
  LIBS tarvex_server_test_support)

tarvex_test(server_game_test
  SOURCES server/game_test.cpp
  LIBS tarvex_server_test_support tarvex_game_client SQLite::SQLite3)

# The real client's App (recording canvas, in process) against the real server.
if(TARGET tarvex_client)
  tarvex_test(server_e2e_test
    SOURCES server/e2e_test.cpp
    LIBS tarvex_client tarvex_server_test_support)
endif()
