# The controls of a match and the two menu widgets, shared by the screens and the menus.
add_library(tarvex_ui STATIC
  app/controls.cpp
  app/text_input.cpp
  app/widgets.cpp)
target_link_libraries(tarvex_ui PUBLIC tarvex_platform game_core PRIVATE tarvex_warnings)
