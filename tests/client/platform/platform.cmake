# The platform layer: camera maths, text, batching and the recording canvas run headless.
tarvex_test(platform_test
  SOURCES client/platform/camera_test.cpp client/platform/text_test.cpp
          client/platform/canvas_test.cpp client/platform/frame_pacer_test.cpp
  LIBS tarvex_platform)

# The drawing smoke test needs an X display: it always runs inside its own Xvfb, with SDL told to
# use X11, and leaves its PNG files in TARVEX_ARTIFACTS or the build folder's "artifacts".
add_executable(platform_smoke_test client/platform/smoke_test.cpp)
target_link_libraries(platform_smoke_test PRIVATE tarvex_platform GTest::gtest GTest::gtest_main
                                                  tarvex_warnings)
# A second run takes the desktop-OpenGL context that macOS gets, with adapted shaders.
find_program(TARVEX_XVFB_RUN xvfb-run)
set(display 140)
foreach(gl es desktop)
  math(EXPR display "${display} + 10")
  if(TARVEX_XVFB_RUN)
    add_test(NAME platform_smoke_${gl}
             COMMAND "${TARVEX_XVFB_RUN}" -a -n ${display} -s "-screen 0 1920x1200x24"
                     $<TARGET_FILE:platform_smoke_test>)
  else()
    add_test(NAME platform_smoke_${gl} COMMAND $<TARGET_FILE:platform_smoke_test>)
  endif()
  set_tests_properties(platform_smoke_${gl} PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=x11;TARVEX_SMOKE_GL=${gl}"
    # xvfb-run -a picks a free display by looking, which two starting at once can both pick.
    RESOURCE_LOCK xvfb
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    TIMEOUT 300)
endforeach()
