// Line-list replies of the account commands: the lines in the configured
// code page inside one stream frame. A character the code page lacks
// becomes "?", so one odd line never empties the whole reply. Stateless.
#pragma once

#include <string>
#include <vector>

#include "common/codepage.h"

namespace zavu {

// Sends the lines as one stream frame; false when the peer is gone or took
// nothing for stallMs.
bool WriteLineListFrame(int sock, int stallMs, const std::vector<std::string>& lines,
                        const CodePage& codePage);
// Sends line-list bytes already in the code page as one stream frame.
bool WriteLineListData(int sock, int stallMs, const std::string& data);

}  // namespace zavu
