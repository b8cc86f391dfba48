find_package(nlohmann_json 3 REQUIRED)
tarvex_bench(protocol_bench SOURCES protocol_bench.cpp LIBS game_core nlohmann_json::nlohmann_json)
