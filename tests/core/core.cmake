tarvex_test(core_tests
  SOURCES core/rec_test.cpp core/map_test.cpp core/text_file_test.cpp core/validate_test.cpp
          core/weapons_test.cpp
  LIBS game_core)
