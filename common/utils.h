// Small shared helpers of both programs: string splitting, the program
// folder and a raw socket write. Stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/sys_strings.h"

namespace zavu {

// Splits at the first `separator`: before it and after it. Without the
// separator the whole text is `before` and `after` is empty.
void SplitAt(std::string_view text, char separator, std::string& before, std::string& after);
std::pair<std::string, std::string> SplitAt(std::string_view text, char separator);

// The text before the first `separator`, or the whole text.
std::string TextBefore(std::string_view text, char separator);

// The folder of the running executable, with a trailing "/".
const std::string& AppDir();

// Writes the bytes to the socket as they are, no length prefix.
bool WriteRawBytes(int fd, const void* data, std::size_t count);

}  // namespace zavu
