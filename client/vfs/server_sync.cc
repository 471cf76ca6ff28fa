#include "client/vfs/server_sync.h"

#include <optional>

#include "client/vfs/file_info.h"
#include "client/vfs/file_server.h"
#include "client/vfs/status.h"
#include "client/vfs/vfs_context.h"

namespace zavu {

void ServerSync::AwaitIdle(bool reading) {
    while (busy_ != Busy::kNone && !(reading && busy_ == Busy::kUpload)) {
        context_.AwaitTransferEnd();
    }
}

Status ServerSync::Transfer(Busy kind, const std::function<bool()>& call) {
    return ServerCommand(kind, nullptr, [&](const std::vector<std::string>&) { return call(); });
}

Status ServerSync::ServerCommand(Busy kind, const PathsOf& pathsOf, const Call& call) {
    busy_ = kind;
    std::vector<std::string> paths;
    Status status = ERROR_UNEXP_NET_ERR;
    try {
        const bool reads = kind == Busy::kFetch;
        if (pathsOf) {
            for (paths = pathsOf(); context_.Clashes(paths, reads); paths = pathsOf())
                context_.AwaitTransferEnd();
        }
        if (pathsOf && node_.Detached()) {
            status = ERROR_FILE_NOT_FOUND;
        } else {
            VfsContext::Command running(context_, paths, reads);
            if (context_.Unlocked([&] { return call(paths); })) status = ERROR_SUCCESS;
        }
    } catch (...) {
        // A node left busy would hold up its waiters for good.
    }
    busy_ = Busy::kNone;
    context_.TransferEnded();
    return status;
}

Status ServerSync::ChangeCommand(
    const PathsOf& pathsOf,
    const std::function<ChangeOutcome(const std::vector<std::string>&)>& call) {
    NodePin pin(&node_);
    std::optional<ChangeOutcome> outcome;
    const Status status = ServerCommand(Busy::kChange, pathsOf, [&](const auto& paths) {
        outcome = call(paths);
        return *outcome == ChangeOutcome::kDone;
    });
    // Without an outcome nothing was sent, and the command's status says why.
    if (status.ok() || !outcome) return status;
    return *outcome == ChangeOutcome::kRefused ? ERROR_ACCESS_DENIED : ERROR_UNEXP_NET_ERR;
}

ServerSync::Hold::Hold(ServerSync& sync, Busy kind) : sync_(sync), was_(sync.busy_) {
    sync_.busy_ = kind;
}

ServerSync::Hold::~Hold() {
    sync_.busy_ = was_;
    sync_.context_.TransferEnded();
}

void ServerSync::Defer(const Attrs& attrs) {
    if (attrs.mode) pending_.mode = attrs.mode;
    if (attrs.time) pending_.time = attrs.time;
}

ServerSync::Attrs ServerSync::TakePending() {
    Attrs taken = pending_;
    pending_ = Attrs();
    return taken;
}

void ServerSync::KeepPending(const Attrs& unsent) {
    if (!pending_.mode) pending_.mode = unsent.mode;
    if (!pending_.time) pending_.time = unsent.time;
}

bool ServerSync::SettlePending(const Attrs& sent) {
    if (pending_.mode == sent.mode) pending_.mode.reset();
    if (!sent.time || pending_.time != sent.time) return false;
    pending_.time.reset();
    return true;
}

}  // namespace zavu
