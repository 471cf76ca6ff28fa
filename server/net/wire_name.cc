/*
 * Accepts a name that is non-empty, NUL-free and convertible, measuring its length in UTF-16
 * units, not bytes.
 */
#include "server/net/wire_name.h"

#include "common/text.h"
#include "common/wire/find_data.h"

namespace zavu {

bool FitsListing(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    auto units = Utf8ToUtf16(name);
    return units && units->size() <= wire::kMaxNameUnits;
}

}  // namespace zavu
