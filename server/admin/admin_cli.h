// The teacher's class-room work from a shell: classes, students, passwords,
// the time table and the server settings, on the same store the console
// uses. For a server without a desktop.
//
// Thread-safety: one call at a time per process (it opens its own store).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

// Whether `word` starts an admin command ("class", "student", ...).
bool IsAdminCommand(std::string_view word);

// Runs one admin command on the store at dbPath (made when missing).
// Results go to out, refusals and errors to err; a wrong command line is
// told in one line followed by that command's own help. Every command
// follows one rule: 0 done, 1 nothing done (a wrong command line, a
// refusal, a failure), 2 partly done (e.g. a name list with lines that
// could not be added). A server running on the same store takes the change
// in within two seconds (the store's watcher), except the folders and the
// port, which count from its next start.
int RunAdminCommand(const std::string& dbPath, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err, ZavuDiskDbOptions options = {});

// The whole program's help text.
std::string HeadlessUsage();
// The help lines of one command ("class", "timetable", ...) under the
// help's heading; the whole help for a word no line starts with.
std::string CommandUsage(const std::string& command);

// Whether the store at dbPath has the time-table pause switched on
// (false when the key is absent).
bool StoredPause(const std::string& dbPath);

}  // namespace zavu
