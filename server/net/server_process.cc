#include "server/net/server_process.h"

#include <csignal>

namespace zavu {

void PrepareServerProcess() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zavu
