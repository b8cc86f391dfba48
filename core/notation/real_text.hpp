// Reals as text in their own shortest form: a 32-bit real comes out as itself, not as the
// widened double. The protocol's JSON and the content's messages write reals alike.
#pragma once

#include <string>

namespace tarvex::real_text {

// Shortest decimal text that reads back as the same value; whole numbers keep ".0"; exponent
// form ("1e20", "1.5e-7") outside 1e-5 .. 1e16; not finite gives "null".
void append(std::string& out, float value);
void append(std::string& out, double value);

}  // namespace tarvex::real_text
