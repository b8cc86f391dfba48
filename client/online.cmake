# Online services: the account API client, the saved session and the browser sign-in server.
# Further pieces (the game-server connection) add their sources with
#   target_sources(tarvex_online PRIVATE online/....cpp)
# and their own libraries with target_link_libraries(tarvex_online PUBLIC ...).
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

# Deployment setting: the Firebase web configuration the sign-in page initialises Google
# sign-in with, as one JSON object text ({"apiKey":...,"authDomain":...,"projectId":...,
# "appId":...}). The default is a placeholder with which the page loads but sign-in fails.
set(TARVEX_FIREBASE_CONFIG
    [=[{"apiKey":"set-TARVEX_FIREBASE_CONFIG","authDomain":"tarvex.example","projectId":"tarvex-example","appId":"tarvex-example"}]=]
    CACHE STRING "Firebase web configuration (a JSON object) for the browser sign-in page")
string(JSON _tarvex_firebase_type ERROR_VARIABLE _tarvex_firebase_error
       TYPE "${TARVEX_FIREBASE_CONFIG}")
if(NOT _tarvex_firebase_type STREQUAL "OBJECT")
  message(FATAL_ERROR "TARVEX_FIREBASE_CONFIG must be a JSON object text: ${_tarvex_firebase_error}")
endif()
foreach(_tarvex_bad ")firebase_config\"" "</")
  string(FIND "${TARVEX_FIREBASE_CONFIG}" "${_tarvex_bad}" _tarvex_at)
  if(NOT _tarvex_at EQUAL -1)
    message(FATAL_ERROR "TARVEX_FIREBASE_CONFIG must not contain ${_tarvex_bad}")
  endif()
endforeach()
set(_tarvex_generated "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${_tarvex_generated}/client/online/login_firebase_config.hpp"
     CONTENT "// Generated from the CMake setting TARVEX_FIREBASE_CONFIG.
#pragma once
#include <string_view>
namespace tarvex::login {
inline constexpr std::string_view kFirebaseConfig = R\"firebase_config(@TARVEX_FIREBASE_CONFIG@)firebase_config\";
}  // namespace tarvex::login
" @ONLY)

add_library(tarvex_online STATIC
  online/backend.cpp
  online/login.cpp
  online/login_page.cpp
  online/login_text.cpp
  online/session.cpp)
target_include_directories(tarvex_online PRIVATE "${_tarvex_generated}")
target_link_libraries(tarvex_online
  PUBLIC game_core CURL::libcurl nlohmann_json::nlohmann_json Threads::Threads fmt::fmt
  PRIVATE tarvex_warnings)
if(NOT TARVEX_FUZZ)
  include(online/connection.cmake OPTIONAL)
endif()
