#pragma once

#include <string>
#include <string_view>

// The bytes as well-formed UTF-8: every maximal ill-formed subsequence (a stray continuation
// byte, a cut-off sequence, an overlong form, a surrogate, a code point above U+10FFFF) becomes
// one U+FFFD, the usual practice of the Unicode standard. Well-formed text comes back unchanged.
std::string RepairUtf8(std::string_view bytes);
