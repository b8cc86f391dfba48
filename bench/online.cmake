include(connection.cmake OPTIONAL)
# The sign-in server against real loopback clients (the tests' helpers).
if(TARGET tarvex_online_test_support)
  tarvex_bench(login_bench SOURCES login_bench.cpp LIBS tarvex_online tarvex_online_test_support)
endif()
