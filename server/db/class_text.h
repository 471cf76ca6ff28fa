// A time-table row's class text: one class, "*" for every class, or several
// classes separated by spaces, commas, "，", "、", ";" or "；". A class is
// admitted by a name of the list, never by a part of one ("A" is not in
// "A1"), so a class name holds none of these separators (NameProblem).
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zavu {

// The separator at the start of `text`: its length in bytes, 0 for none.
std::size_t ClassSeparatorAt(std::string_view text);
// Whether `name` holds a separator.
bool HasClassSeparator(std::string_view name);
// The non-empty parts of `text` between separators, in order.
std::vector<std::string> SplitClassText(std::string_view text);
// Whether a period with this class text admits `group`: the text is "*",
// the class itself (also a name from before the separators were refused),
// or lists it.
bool ClassTextAdmits(std::string_view classText, std::string_view group);

}  // namespace zavu
