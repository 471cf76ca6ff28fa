// The student program's window side: `zavuclient` without a subcommand.
#pragma once

namespace zavu {

// Runs the single-instance guard, then the login window until "退出" or a
// password change ends it. Returns the process exit code.
int RunClientWindow(int argc, char** argv);

}  // namespace zavu
