// Process-wide set-up that a program running the request server does once
// at start, before any thread: a peer that goes away must never end the
// process through SIGPIPE.
#pragma once

namespace zavu {

void PrepareServerProcess();

}  // namespace zavu
