# Collision, sight and the practice world.
target_sources(game_core PRIVATE
  bodies.cpp
  collision.cpp
  firing.cpp
  sight.cpp
  world.cpp)
# The team match the game server runs.
target_sources(game_core PRIVATE
  team_match.cpp
  team_match_roster.cpp)
