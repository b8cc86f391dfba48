# Collision, sight and the practice world.
tarvex_test(rules_tests
  SOURCES core/collision_test.cpp core/firing_test.cpp core/sight_test.cpp core/world_test.cpp
  LIBS game_core)

# Effects, the scene model and the practice tick.
tarvex_test(present_tests
  SOURCES client/present/effects_test.cpp client/present/scene_test.cpp
          client/app/practice_tick_test.cpp
  LIBS tarvex_app tarvex_present)
# The team match the game server runs, played by scripted players.
tarvex_test(team_match_tests
  SOURCES core/team_match_test.cpp core/team_match_guards_test.cpp
  LIBS game_core)
