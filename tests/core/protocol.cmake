tarvex_test(net_test SOURCES core/net_test.cpp core/net_json_test.cpp LIBS game_core)
target_sources(net_test PRIVATE core/net_skim_test.cpp)
