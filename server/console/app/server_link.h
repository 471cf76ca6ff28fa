// What the console needs of the request server: listening on a port, the
// store for account commands, and the in-memory settings it reads. The one
// real implementation wraps TZavuServer (server_link.cc).
//
// Thread-safety: called from the user-interface thread only; the server
// itself guards the settings it shares with its connection threads.
#pragma once

#include <memory>

#include "server/net/server_settings.h"

namespace zavu {

class TZavuDiskDb;

class RequestServerLink {
  public:
    virtual ~RequestServerLink() = default;

    // Listens on `port` (0: any free one). Throws std::runtime_error whose
    // text says why the port could not be bound.
    virtual void Start(int port) = 0;
    // The port actually listened on.
    virtual int BoundPort() const = 0;
    virtual void SetStore(TZavuDiskDb* store) = 0;
    // Takes effect for the next command.
    virtual void ApplySettings(const ServerSettings& settings) = 0;
    // Stops listening and drops the connections; safe to call twice.
    virtual void Stop() = 0;
};

std::unique_ptr<RequestServerLink> MakeRequestServerLink();

}  // namespace zavu
