tarvex_test(net_test SOURCES core/net_test.cpp core/net_json_test.cpp LIBS game_core)
