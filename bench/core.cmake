tarvex_bench(core_bench SOURCES core_bench.cpp LIBS game_core)
