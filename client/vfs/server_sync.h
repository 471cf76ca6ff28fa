// ServerSync: a node's exchanges with the server and what the node keeps of
// them: which exchange runs on it (its busy state), the path its last upload
// went to, whether a file made here was ever sent, and the permission bits
// and time waiting to be sent after its content.
//
// An exchange marks the node busy, waits until no other command runs on the
// paths it touches (VfsContext::Clashes), releases the tree lock for the
// call and takes it again; it then ends the busy state, also when the call
// throws, and wakes the threads waiting for a transfer to end. Other threads'
// operations on a busy node wait for it (AwaitIdle), so one fetch serves
// every reader and no change overtakes an upload.
//
// Thread-safety: every field is guarded by the tree lock and every call
// requires it (GUARDED_BY/REQUIRES(gTreeLock)). The calls run with the lock
// released; the caller pins (NodePin) what it uses after them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/vfs/status.h"
#include "client/vfs/tree_lock.h"
#include "common/wire/find_data.h"

namespace zavu {

enum class ChangeOutcome;  // client/vfs/file_server.h
enum class PutOutcome;     // client/vfs/file_server.h
class TFileInfo;
class VfsContext;

class ServerSync {
  public:
    // A server exchange that runs on the node, with the tree lock released.
    enum class Busy : std::uint8_t {
        kNone,
        kList,    // its folder is being listed
        kFetch,   // its content is coming into the cache
        kUpload,  // its cache is being sent; reads go on, changes wait
        kChange,  // a MKDIR, DELETE or MOVE of it is under way
    };

    // Permission bits and modification time set here, waiting to be sent.
    struct Attrs {
        std::optional<std::uint32_t> mode;
        std::optional<wire::FileTime> time;
        bool Any() const { return mode.has_value() || time.has_value(); }
    };

    // The drive paths a command touches, asked again after every wait, as
    // a wait may have moved the node.
    using PathsOf = std::function<std::vector<std::string>()>;
    using Call = std::function<bool(const std::vector<std::string>&)>;

    ServerSync(VfsContext& context, TFileInfo& node) : context_(context), node_(node) {}
    ServerSync(const ServerSync&) = delete;
    ServerSync& operator=(const ServerSync&) = delete;

    // ---- Exchanges ----
    Busy BusyWith() const REQUIRES(gTreeLock) { return busy_; }
    // Waits until no exchange of the node runs (with `reading`: or only an
    // upload, which reads go along with). The caller pins the node.
    void AwaitIdle(bool reading) REQUIRES(gTreeLock);
    // Runs `call` with the node marked `kind` and the tree lock released.
    // ERROR_UNEXP_NET_ERR when the call failed or threw.
    Status Transfer(Busy kind, const std::function<bool()>& call) REQUIRES(gTreeLock);
    // The same for a server command on the paths `pathsOf` gives: it first
    // waits until no other command runs on them, and counts as running on
    // them until the call returns. A node taken out of the tree meanwhile
    // sends nothing (ERROR_FILE_NOT_FOUND).
    Status ServerCommand(Busy kind, const PathsOf& pathsOf, const Call& call) REQUIRES(gTreeLock);
    // ServerCommand for a MKDIR, DELETE, MOVE or SETATTR of the node, which
    // it pins meanwhile: ERROR_ACCESS_DENIED when the server refused,
    // ERROR_UNEXP_NET_ERR when it could not be reached.
    Status ChangeCommand(const PathsOf& pathsOf,
                         const std::function<ChangeOutcome(const std::vector<std::string>&)>& call)
        REQUIRES(gTreeLock);
    // Holds the node busy for a step of the caller's that releases the
    // lock without being a command of the node (a listing of its folder, a
    // move that replaces it): opens and changes of it wait meanwhile.
    class Hold;

    // ---- Uploads ----
    // A file made here that no upload has reached yet.
    bool NeverSent() const REQUIRES(gTreeLock) { return neverSent_; }
    void SetNeverSent(bool value) REQUIRES(gTreeLock) { neverSent_ = value; }
    // The path of the last upload that went out; empty before one.
    const std::string& UploadedAs() const REQUIRES(gTreeLock);
    void SetUploadedAs(std::string path) REQUIRES(gTreeLock) {
        KeptFields().uploadedAs = std::move(path);
    }
    // This client's content went out and no listing has shown the file
    // since: the server's next listed size and time of it describe the
    // bytes sent (a basic server stamps its own write time).
    bool AwaitsBaseline() const REQUIRES(gTreeLock) { return awaitsBaseline_; }
    void SetAwaitsBaseline(bool value) REQUIRES(gTreeLock) { awaitsBaseline_ = value; }
    // How the last upload failed; none when it went out or none was tried.
    std::optional<PutOutcome> UploadFailure() const REQUIRES(gTreeLock) {
        return kept_ ? kept_->uploadFailure : std::nullopt;
    }
    void SetUploadFailure(std::optional<PutOutcome> why) REQUIRES(gTreeLock) {
        if (why || kept_) KeptFields().uploadFailure = why;
    }

    // ---- Waiting attributes ----
    const Attrs& Pending() const REQUIRES(gTreeLock);
    // Those given wait, replacing what waited.
    void Defer(const Attrs& attrs) REQUIRES(gTreeLock);
    // Hands over what waits and waits for nothing.
    Attrs TakePending() REQUIRES(gTreeLock);
    // After `unsent` failed to go: each waits again unless set anew meanwhile.
    void KeepPending(const Attrs& unsent) REQUIRES(gTreeLock);
    // After `sent` went with an upload: each waits no more unless set anew
    // meanwhile. True when the time sent was still the one waiting.
    bool SettlePending(const Attrs& sent) REQUIRES(gTreeLock);

  private:
    // Constant after construction.
    VfsContext& context_;
    TFileInfo& node_;

    // What a node keeps once it was sent or had attributes set, apart: most
    // listed entries never are, and the tree holds many.
    struct Kept {
        std::string uploadedAs;
        Attrs pending;
        std::optional<PutOutcome> uploadFailure;
    };
    Kept& KeptFields() REQUIRES(gTreeLock);

    Busy busy_ GUARDED_BY(gTreeLock) = Busy::kNone;
    bool neverSent_ GUARDED_BY(gTreeLock) = false;
    std::unique_ptr<Kept> kept_ GUARDED_BY(gTreeLock);  // none until needed
    bool awaitsBaseline_ GUARDED_BY(gTreeLock) = false;
};

class ServerSync::Hold {
  public:
    Hold(ServerSync& sync, Busy kind) REQUIRES(gTreeLock);
    // Puts back the state it found and wakes the waiters.
    ~Hold() REQUIRES(gTreeLock);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    ServerSync& sync_;
    const Busy was_;
};

}  // namespace zavu
