tarvex_bench(rules_bench SOURCES rules_bench.cpp LIBS tarvex_app tarvex_present)
tarvex_bench(team_match_bench SOURCES team_match_bench.cpp LIBS game_core)
