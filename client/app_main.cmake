# The application: screens, widgets and controls over the platform layer, and the program.
add_library(tarvex_client STATIC
  app/controls.cpp
  app/text_input.cpp
  app/widgets.cpp)
target_link_libraries(tarvex_client PUBLIC tarvex_app tarvex_platform PRIVATE tarvex_warnings)
