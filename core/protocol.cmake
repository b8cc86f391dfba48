# The match protocol: message types, their JSON writer and strict reader.
find_package(nlohmann_json 3 REQUIRED)
target_sources(game_core PRIVATE net_decode.cpp net_json_parse.cpp net_json_write.cpp net_read.cpp
                                 net_write.cpp)
target_link_libraries(game_core PRIVATE nlohmann_json::nlohmann_json)
# Snapshots read without their states when a newer one is already waiting.
target_sources(game_core PRIVATE net_skim.cpp)
