tarvex_fuzz(fuzz_protocol SOURCES protocol_fuzz.cpp LIBS game_core)
