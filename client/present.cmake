# What the drawing code reads: the transient effects and the per-frame scene.
add_library(tarvex_present STATIC
  present/effects.cpp
  present/scene.cpp)
target_link_libraries(tarvex_present PUBLIC game_core fmt::fmt PRIVATE tarvex_warnings)

include(present/art.cmake)     # gun art and stencil lettering
include(present/render.cmake)  # world renderer, HUD and menus
