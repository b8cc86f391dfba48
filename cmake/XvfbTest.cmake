# Tests that open a real window run inside an Xvfb of their own, with software OpenGL, so they
# pass the same on a desktop, over ssh and in CI.
find_program(TARVEX_XVFB_RUN xvfb-run)

# tarvex_xvfb_test(NAME name DISPLAY n TIMEOUT s [UNLESS_CONFIGURED_ON_A_DISPLAY]
#                  [RESOURCE_LOCK extra...] [ENVIRONMENT VAR=value...] COMMAND program args...)
# registers one such test (label "unsanitized": Mesa's GL driver leaks past any suppression a
# sanitizer could name). DISPLAY is the first display number xvfb-run -a tries. Every test here
# also holds the lock "xvfb": xvfb-run -a picks a free display by looking, which two starting at
# once can both pick. Without xvfb-run, or with UNLESS_CONFIGURED_ON_A_DISPLAY when cmake ran on
# a display, the program runs as it is, on whatever display the test gets.
function(tarvex_xvfb_test)
  cmake_parse_arguments(X "UNLESS_CONFIGURED_ON_A_DISPLAY" "NAME;DISPLAY;TIMEOUT"
                        "RESOURCE_LOCK;ENVIRONMENT;COMMAND" ${ARGN})
  set(own_display ON)
  if(NOT TARVEX_XVFB_RUN OR (X_UNLESS_CONFIGURED_ON_A_DISPLAY AND NOT "$ENV{DISPLAY}" STREQUAL ""))
    set(own_display OFF)
  endif()
  if(own_display)
    add_test(NAME ${X_NAME}
             COMMAND "${TARVEX_XVFB_RUN}" -a -n ${X_DISPLAY} -s "-screen 0 1920x1200x24"
                     ${X_COMMAND})
  else()
    add_test(NAME ${X_NAME} COMMAND ${X_COMMAND})
  endif()
  # The player's own settings (a fullscreen window, other keys) must not steer a test: each
  # test starts from an empty configuration folder of its own unless it names another.
  set(environment SDL_VIDEODRIVER=x11
                  "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${X_NAME}.config" ${X_ENVIRONMENT})
  set(locks xvfb ${X_RESOURCE_LOCK})
  set_tests_properties(${X_NAME} PROPERTIES
    ENVIRONMENT "${environment}"
    LABELS unsanitized
    RESOURCE_LOCK "${locks}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    TIMEOUT ${X_TIMEOUT})
endfunction()
