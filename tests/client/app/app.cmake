tarvex_test(content_tests
  SOURCES client/app/content_test.cpp client/app/launch_options_test.cpp tools/check_test.cpp
  LIBS tarvex_app)
add_dependencies(content_tests tarvex-check)
target_compile_definitions(content_tests PRIVATE
  TARVEX_CHECK_EXE="$<TARGET_FILE:tarvex-check>"
  TARVEX_DEFAULT_SERVER="${TARVEX_DEFAULT_SERVER}")

if(TARGET tarvex_client)
  tarvex_test(client_tests SOURCES client/app/widgets_test.cpp LIBS tarvex_client)
endif()
