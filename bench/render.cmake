# The cost of one full 4v4 match frame: the CPU side with a backend that draws nothing, and the
# whole frame in a real window (run it under xvfb-run for software OpenGL); and the idle frame
# loop with the game's own pacing.
tarvex_bench(render_bench SOURCES render_bench.cpp frame_loop_bench.cpp
             LIBS tarvex_client tarvex_render game_core)
