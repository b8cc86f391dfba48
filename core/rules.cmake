# Collision, sight and the practice world.
target_sources(game_core PRIVATE
  collision.cpp
  sight.cpp
  world.cpp)
