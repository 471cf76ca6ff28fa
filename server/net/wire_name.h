// Which names the protocol can carry. A listing holds a name as UTF-16 of
// at most 259 units before its NUL, so a name that is not valid UTF-8, holds
// a NUL or is longer than that could be created but never listed: the
// commands that create entries refuse such names. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace zavu {

bool FitsListing(std::string_view name);

}  // namespace zavu
