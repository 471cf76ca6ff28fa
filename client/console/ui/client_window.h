// The student program's window side: `zavuclient` without a subcommand.
#pragma once

// Runs the single-instance guard, then the login window until "退出" or a
// password change ends it. Returns the process exit code. Global, so the
// program entry can declare it without the window's headers.
int RunClientWindow(int argc, char** argv);
