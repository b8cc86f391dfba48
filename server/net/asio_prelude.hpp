// Asio and Beast as the server's network files include them, with the workarounds they need on
// our compiler. Include it first, above every other include of the file: the workarounds must
// come before Boost's headers, and the warning stays off for the rest of the including file,
// whose inlined Asio code is where it fires. The client has its own, as neither side may
// include the other.
#pragma once

#include <utility>  // must precede Asio 1.74 under C++23 with g++ 12

// Asio's scheduler trips this flow-based warning once inlined; the code is Asio's own.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
