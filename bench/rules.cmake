tarvex_bench(rules_bench SOURCES rules_bench.cpp LIBS tarvex_app tarvex_present)
