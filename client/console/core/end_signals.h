// The signals that end the student program in order (edits sent, drives
// unmounted, LOGOUT): a kill, Ctrl-C, Ctrl-\ and a closed terminal or ssh
// session alike. Left to their default, they would end it like kill -9.
#pragma once

#include <signal.h>

#include <array>

namespace zavu {

inline constexpr std::array<int, 4> kEndSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};

}  // namespace zavu
