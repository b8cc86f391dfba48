tarvex_test(core_tests
  SOURCES core/rec_test.cpp core/map_test.cpp core/validate_test.cpp core/weapons_test.cpp
          core/utf8_test.cpp core/rng_test.cpp
  LIBS game_core)
