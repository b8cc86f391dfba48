// WebSocket compression (permessage-deflate) as both ends set it up. zlib's deflater takes
// 2^(window+2) + 2^(memory+9) bytes and its inflater about 2^window + 7 KB, so the server's
// share of one connection (deflating what it sends with a 4 KB window, inflating the client's
// small messages with 512 bytes) stays near 40 KB, under 64 KB; a window of 4 KB still holds
// the last dozen deltas, which is what the next one repeats.
#pragma once

namespace tarvex::net {

inline constexpr int kServerWindowBits = 12;  // what the server compresses with
inline constexpr int kClientWindowBits = 9;   // what the client compresses with (zlib's least)
inline constexpr int kDeflateMemoryLevel = 4;
// Each message is small and sent at once: a quick level costs the server little per member.
inline constexpr int kDeflateLevel = 3;
// A client's messages are a hundred bytes or so, and inflating real compression costs the
// server more than they would save: the client stores them uncompressed within the extension.
inline constexpr int kClientDeflateLevel = 0;

}  // namespace tarvex::net
