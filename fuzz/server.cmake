# The server's request reader (with the account API behind it) and its token reader.
tarvex_fuzz(fuzz_server_http SOURCES server_http_fuzz.cpp LIBS tarvex_server_http_reader)
tarvex_fuzz(fuzz_server_jwt SOURCES server_jwt_fuzz.cpp LIBS tarvex_server_core)
