/*
 * Ignores SIGPIPE and lifts the soft descriptor limit to the hard one, going on silently if a call
 * fails.
 */
#include "server/net/server_process.h"

#include <sys/resource.h>

#include <csignal>

namespace zavu {

void PrepareServerProcess() {
    ::signal(SIGPIPE, SIG_IGN);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace zavu
