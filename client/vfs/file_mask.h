// File masks as listings use them: "*" matches any run of characters, "?"
// any one character, "[abc]" / "[a-z]" any one of a set and "[!abc]" any one
// outside it. ASCII letters compare without regard to case; other letters
// exactly. Pure and stateless.
#pragma once

#include <string_view>

namespace zavu {

// Names and masks are UTF-8; "?" and a set stand for one code point.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace zavu
