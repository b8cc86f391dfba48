# The practice driver: headless, so whole matches can be played by tests.
target_sources(tarvex_app PRIVATE app/practice_tick.cpp)
target_link_libraries(tarvex_app PUBLIC tarvex_present)
