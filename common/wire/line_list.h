// Line lists: text lines in the configured code page, CR LF after each.
// Pure: no sockets here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepage.h"

namespace zavu::wire {

// UTF-8 lines to code page bytes; nullopt when a line has no form in the
// code page.
std::optional<std::string> EncodeLineList(const std::vector<std::string>& lines,
                                          const CodePage& codePage);

// As EncodeLineList, but a character the code page cannot hold (or a byte
// that is not UTF-8) becomes "?", as the Windows conversion does, so one
// odd line never empties a whole reply.
std::string EncodeLineListLossy(const std::vector<std::string>& lines, const CodePage& codePage);

// Code page bytes (or UTF-8 / UTF-16 when a byte-order mark says so) to
// UTF-8 lines, split at CR LF, lone CR and lone LF. nullopt for bytes that
// are not valid in the encoding.
std::optional<std::vector<std::string>> DecodeLineList(std::string_view data,
                                                       const CodePage& codePage);

}  // namespace zavu::wire
