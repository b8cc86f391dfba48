# The game-server connection over loopback (against the tests' WebSocket server, so only when
# the tests are built) and the online match's per-frame scene.
if(TARGET tarvex_ws_test_server)
  tarvex_bench(connection_bench SOURCES connection_bench.cpp
               LIBS tarvex_net tarvex_online_match tarvex_ws_test_server fmt::fmt)
endif()
