tarvex_test(art_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/art_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/art_test_stencil.cpp
  LIBS tarvex_art)
