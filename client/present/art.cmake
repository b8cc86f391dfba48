# The procedural drawings of the HUD: weapon side views and stencil numbers.
add_library(tarvex_art STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gun_art.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gun_art_guns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stencil.cpp)
target_link_libraries(tarvex_art PUBLIC tarvex_platform game_core fmt::fmt PRIVATE tarvex_warnings)

# Renders every weapon drawing and a stencil sample to a PNG for people to look at.
add_executable(tarvex-gun-gallery ${CMAKE_CURRENT_LIST_DIR}/../../tools/gun_gallery.cpp)
target_link_libraries(tarvex-gun-gallery PRIVATE tarvex_art tarvex_warnings)
target_compile_definitions(tarvex-gun-gallery PRIVATE
  TARVEX_BUILD_DIR="${CMAKE_BINARY_DIR}")
