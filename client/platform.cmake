# The platform layer: window, input, clock and the canvas on SDL2 and OpenGL ES 2.
find_package(SDL2 CONFIG QUIET)
if(NOT TARGET SDL2::SDL2)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  add_library(SDL2::SDL2 ALIAS PkgConfig::SDL2)
endif()
find_path(TARVEX_STB_INCLUDE_DIR stb_truetype.h PATH_SUFFIXES stb REQUIRED)

# The default font is compiled into the program from the system's copy of DejaVu Sans.
find_file(TARVEX_FONT DejaVuSans.ttf
  PATHS /usr/share/fonts/truetype/dejavu /usr/share/fonts/dejavu /usr/share/fonts/TTF
        /opt/homebrew/share/fonts /usr/local/share/fonts "$ENV{HOME}/Library/Fonts"
        /Library/Fonts
  NO_DEFAULT_PATH)
if(NOT TARVEX_FONT)
  message(FATAL_ERROR "DejaVuSans.ttf not found (Debian: fonts-dejavu-core); set TARVEX_FONT")
endif()

# stb's implementations, compiled once and without our warnings.
add_library(tarvex_stb STATIC platform/stb_impl.c)
target_include_directories(tarvex_stb SYSTEM PUBLIC "${TARVEX_STB_INCLUDE_DIR}")
set_target_properties(tarvex_stb PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(tarvex_platform STATIC
  platform/batch_canvas.cpp
  platform/camera.cpp
  platform/font.cpp
  platform/frame_pacer.cpp
  platform/gl_backend.cpp
  platform/gl_functions.cpp
  platform/glyph_atlas.cpp
  platform/image.cpp
  platform/input.cpp
  platform/recording_canvas.cpp
  platform/shader_source.cpp
  platform/window.cpp)
tarvex_embed(tarvex_platform dejavu_sans "${TARVEX_FONT}")
target_include_directories(tarvex_platform PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(tarvex_platform
  PUBLIC game_core fmt::fmt
  PRIVATE SDL2::SDL2 tarvex_stb tarvex_warnings)
