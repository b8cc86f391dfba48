# Collision, sight and the practice world.
target_sources(game_core PRIVATE
  bodies.cpp
  collision.cpp
  firing.cpp
  sight.cpp
  world.cpp)
