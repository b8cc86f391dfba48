# The account server: token checks in process, and GET /api/me against the real program (so
# only when the tests, which bring the process helpers, are built).
if(TARGET tarvex_server_test_support)
  tarvex_bench(server_bench SOURCES server_bench.cpp LIBS tarvex_server_test_support)
endif()
