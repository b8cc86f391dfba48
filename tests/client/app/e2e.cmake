# End-to-end tests of the application: the real App against a real server on loopback, and the
# real program in a real window under Xvfb, driven as a person would.
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

# One port serving the account API over HTTP and the game server over WebSocket, written with
# Beast's server side and the game library's own message encoders.
add_library(tarvex_test_game_server STATIC support/game_server.cpp)
target_include_directories(tarvex_test_game_server PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tarvex_test_game_server
  PUBLIC game_core Threads::Threads
  PRIVATE Boost::headers nlohmann_json::nlohmann_json fmt::fmt tarvex_warnings)

# In process, no display: the online path and the frame loop's independence from the network.
tarvex_test(e2e_online_test THREADED
  SOURCES client/app/e2e_online_test.cpp
  LIBS tarvex_client tarvex_test_game_server)

# The real program in a real window under Xvfb, driven with xdotool and looked at through X.
find_package(X11)
find_program(TARVEX_XDOTOOL xdotool)
find_program(TARVEX_XVFB_RUN xvfb-run)
if(X11_FOUND AND TARVEX_XDOTOOL AND TARVEX_XVFB_RUN)
  add_library(tarvex_test_desktop STATIC support/desktop.cpp)
  target_include_directories(tarvex_test_desktop PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(tarvex_test_desktop
    PUBLIC tarvex_platform
    PRIVATE X11::X11 tarvex_stb tarvex_warnings)
  target_compile_definitions(tarvex_test_desktop PRIVATE TARVEX_XDOTOOL="${TARVEX_XDOTOOL}")

  add_executable(e2e_window_test client/app/e2e_window_test.cpp)
  target_link_libraries(e2e_window_test PRIVATE tarvex_test_desktop tarvex_render tarvex_ui
                                                GTest::gtest GTest::gtest_main tarvex_warnings)
  target_compile_definitions(e2e_window_test PRIVATE
    TARVEX_EXE="$<TARGET_FILE:tarvex>" TARVEX_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(e2e_window_test tarvex)

  # One Xvfb per test; xvfb-run -a picks a free display by looking, which two starting at once
  # can both pick, hence the lock shared with the other Xvfb tests.
  foreach(pair "screenshot:PracticeScreenshotHasTheHud:StartUpToTheFirstFrame"
               "session:PersonWalksFiresAndLeavesThroughTheQuestion:PausePanelLeavesPractice")
    string(REPLACE ":" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 first)
    list(GET parts 2 second)
    add_test(NAME e2e_window_${name}
             COMMAND "${TARVEX_XVFB_RUN}" -a -n 170 -s "-screen 0 1920x1200x24"
                     $<TARGET_FILE:e2e_window_test>
                     "--gtest_filter=WindowEndToEnd.${first}:WindowEndToEnd.${second}")
    set_tests_properties(e2e_window_${name} PROPERTIES
      ENVIRONMENT "SDL_VIDEODRIVER=x11"
      RESOURCE_LOCK xvfb
      WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
      TIMEOUT 180)
  endforeach()
else()
  message(STATUS "e2e window tests off: they need X11, xdotool and xvfb-run")
endif()
