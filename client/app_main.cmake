# The application: the screen machine over every service, and the program itself.
add_library(tarvex_client STATIC
  app/app.cpp
  app/browser.cpp
  app/look.cpp
  app/screens_match.cpp
  app/screens_menu.cpp
  app/screens_sign_in.cpp)
target_link_libraries(tarvex_client
  PUBLIC tarvex_app tarvex_ui tarvex_online tarvex_net tarvex_online_match tarvex_render
         Threads::Threads
  PRIVATE tarvex_warnings)

add_executable(tarvex app/main.cpp)
target_link_libraries(tarvex PRIVATE tarvex_client tarvex_warnings)
