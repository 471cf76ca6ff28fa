// Process-wide set-up that a program running the request server does once
// at start, before any thread: a peer that goes away must never end the
// process through SIGPIPE, and every connection costs a file descriptor, so
// the soft open-file limit goes up to the hard one.
#pragma once

namespace zavu {

void PrepareServerProcess();

}  // namespace zavu
