tarvex_test(content_tests
  SOURCES client/app/content_test.cpp client/app/launch_options_test.cpp tools/check_test.cpp
  LIBS tarvex_app)
add_dependencies(content_tests tarvex-check)
target_compile_definitions(content_tests PRIVATE
  TARVEX_CHECK_EXE="$<TARGET_FILE:tarvex-check>"
  TARVEX_DEFAULT_SERVER="${TARVEX_DEFAULT_SERVER}")

tarvex_test(ui_tests SOURCES client/app/widgets_test.cpp LIBS tarvex_ui)

tarvex_test(startup_test SOURCES client/app/startup_test.cpp LIBS game_core)
add_dependencies(startup_test tarvex)
target_compile_definitions(startup_test PRIVATE TARVEX_EXE="$<TARGET_FILE:tarvex>")

tarvex_test(app_test THREADED SOURCES client/app/app_test.cpp
  LIBS tarvex_client tarvex_ws_test_server tarvex_online_test_support)
include(client/app/e2e.cmake OPTIONAL)
