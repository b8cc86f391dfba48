# The renderer, HUD and menus, checked through the recording canvas.
tarvex_test(render_test
  SOURCES client/present/render_test.cpp client/present/hud_test.cpp
          client/present/menu_test.cpp
  LIBS tarvex_render)

# Draws the fixed practice and online frames in a real window and keeps them as PNG files in
# TARVEX_ARTIFACTS or the build folder's "artifacts" (`render_smoke_test --png DIR` for a person
# to look at). Without a display it runs inside its own Xvfb with software OpenGL.
add_executable(render_smoke_test client/present/render_smoke_test.cpp)
target_link_libraries(render_smoke_test PRIVATE tarvex_render game_core GTest::gtest
                                                tarvex_warnings)
target_compile_definitions(render_smoke_test PRIVATE TARVEX_BUILD_DIR="${CMAKE_BINARY_DIR}")
# A second run takes the desktop-OpenGL context that macOS gets, with adapted shaders.
find_program(TARVEX_XVFB_RUN xvfb-run)
foreach(gl es desktop)
  if(TARVEX_XVFB_RUN AND "$ENV{DISPLAY}" STREQUAL "")
    add_test(NAME render_smoke_${gl}
             COMMAND "${TARVEX_XVFB_RUN}" -a -n 170 -s "-screen 0 1920x1200x24"
                     $<TARGET_FILE:render_smoke_test>)
  else()
    add_test(NAME render_smoke_${gl} COMMAND $<TARGET_FILE:render_smoke_test>)
  endif()
  set_tests_properties(render_smoke_${gl} PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=x11;TARVEX_SMOKE_GL=${gl}"
    # xvfb-run -a looks for a free display, which two starting at once can both pick.
    RESOURCE_LOCK xvfb
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    TIMEOUT 300)
endforeach()
