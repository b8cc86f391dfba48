# The world renderer, the match HUD and the menus drawn over a match.
add_library(tarvex_render STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hud.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hud_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hud_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shadow_shaders.cpp)
# tarvex_ui brings the menu buttons (ui::button).
target_link_libraries(tarvex_render
  PUBLIC tarvex_present tarvex_platform tarvex_ui tarvex_art fmt::fmt
  PRIVATE tarvex_warnings)
