/*
 * Marks a node busy around a server exchange and turns the result into a Status. Transfer() and
 * ChangeCommand() both run through ServerCommand(). Mode and time changes wait here as well:
 * Defer() stores them and TakePending() hands them over; afterwards KeepPending() puts back what
 * failed to go, or SettlePending() clears what an upload carried.
 */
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
    // Without pathsOf, ServerCommand() skips both the wait for clashing paths and the test for a
    // detached node.
    return ServerCommand(kind, nullptr, [&](const std::vector<std::string>&) { return call(); });
}

Status ServerSync::ServerCommand(Busy kind, const PathsOf& pathsOf, const Call& call) {
    // Overwrites whatever state was there, so the caller has to have waited for the node first.
    busy_ = kind;
    std::vector<std::string> paths;
    // Stays in place both when the call returns false and when something throws.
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
            // The lock is held from the last Clashes() test to here, so no other command can slip
            // in between. `running` ends with this block, before the waiters are woken to test
            // their paths again.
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
        // Kept outside the call because its bool cannot tell a refusal from a lost connection.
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
    // The earlier state comes back rather than kNone, so holds can nest.
    sync_.busy_ = was_;
    sync_.context_.TransferEnded();
}

ServerSync::Kept& ServerSync::KeptFields() {
    if (!kept_) kept_ = std::make_unique<Kept>();
    return *kept_;
}

const std::string& ServerSync::UploadedAs() const {
    static const std::string kNone;
    return kept_ ? kept_->uploadedAs : kNone;
}

const ServerSync::Attrs& ServerSync::Pending() const {
    static const Attrs kNone;
    return kept_ ? kept_->pending : kNone;
}

void ServerSync::Defer(const Attrs& attrs) {
    Attrs& pending = KeptFields().pending;
    if (attrs.mode) pending.mode = attrs.mode;
    if (attrs.time) pending.time = attrs.time;
}

ServerSync::Attrs ServerSync::TakePending() {
    if (!kept_) return Attrs();
    Attrs taken = kept_->pending;
    kept_->pending = Attrs();
    return taken;
}

void ServerSync::KeepPending(const Attrs& unsent) {
    Attrs& pending = KeptFields().pending;
    if (!pending.mode) pending.mode = unsent.mode;
    if (!pending.time) pending.time = unsent.time;
}

bool ServerSync::SettlePending(const Attrs& sent) {
    if (!kept_) return false;
    Attrs& pending = kept_->pending;
    if (pending.mode == sent.mode) pending.mode.reset();
    // If time 100 was sent and 200 set meanwhile, 200 goes on waiting. Without the first test, two
    // empty times would compare equal and report true.
    if (!sent.time || pending.time != sent.time) return false;
    pending.time.reset();
    return true;
}

}  // namespace zavu
