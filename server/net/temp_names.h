// The names the server's own temporaries take inside the student root and
// the collections folder. Every one begins with kServerTempPrefix, which no
// peer may use in a path (refused as an invalid name), so a student can
// neither make such an entry nor hide data behind one.
//
// Two forms:
//  - an upload's file, ".zavu-put-" TOKEN "-" N (TOKEN: hex, one per server
//    run; see upload.h);
//  - an admin command's copy under way (a hand-out, a return, a collection
//    being assembled), ".zavu-put-p" PID "-" START "-" N: PID and START
//    (the process's start time in clock ticks since boot) tell whether the
//    command still runs, so a clean-up never takes the work of one that does.
//
// Thread-safe: pure functions, apart from reading /proc.
#pragma once

#include <string>
#include <string_view>

namespace zavu {

inline constexpr std::string_view kServerTempPrefix = ".zavu-put-";

// Whether `name` begins with the prefix: never a name a peer may create.
bool HasServerTempPrefix(std::string_view name);

// Whether `name` has the form of an upload's temporary file.
bool IsUploadTempName(std::string_view name);

// A new name of the command form for this process.
std::string CommandTempName();
// Whether `name` has the command form.
bool IsCommandTempName(std::string_view name);
// Whether the process that made the command-form `name` still runs (the
// same process: its id and start time both match). False for other names.
bool CommandTempIsLive(std::string_view name);

// Either form: never listed, never copied.
bool IsServerTempName(std::string_view name);

}  // namespace zavu
