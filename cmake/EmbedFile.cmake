# Script mode: turns the bytes of IN into a C++ function NAME in OUT.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include <string_view>
namespace tarvex::embedded {
namespace {
constexpr char data[${size} + 1] = {
${bytes}'\\0'};
}  // namespace
std::string_view ${NAME}() { return {data, ${size}}; }
}  // namespace tarvex::embedded
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
