// The receiving side of PUT: one stream frame from the socket into a
// temporary file of the target folder, which replaces the target only once
// the whole frame has arrived. A broken upload leaves the old content and
// no temporary file behind. The data is never held in memory whole.
// Stateless apart from each object; one thread per object.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "common/net/socket_io.h"

namespace zavu {

// Reads one stream frame (big-endian length, then the data; a negative
// length means data until the peer closes) and writes the data to
// `fileFd`. `pending` holds bytes that already arrived after the command
// line. False when the frame broke off, the peer sent nothing for stallMs
// or the file could not be written.
bool ReceiveStreamFrame(int sock, int stallMs, std::string_view pending, int fileFd);

// Whether `name` has the form of an upload's temporary file
// (".zavu-put-" token "-" number): never listed, never created by a peer.
bool IsUploadTempName(std::string_view name);

// Removes the temporary files that earlier runs of the server left below
// `root` (killed mid-upload on a file system without O_TMPFILE): regular
// files of that form only, never this process's own, never through a
// symbolic link. Stops early when `stop` becomes true.
void SweepUploadTemps(const std::string& root, const std::atomic<bool>& stop);

// An unnamed file in a folder (O_TMPFILE where the file system has it,
// otherwise a hidden name of the form above), removed unless Commit
// succeeds.
class TempFile {
  public:
    // `folderFd` must stay open while the object lives. Check ok().
    explicit TempFile(int folderFd);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // Puts the file in place of `name` (replacing an existing file).
    bool Commit(const std::string& name);

  private:
    std::string NewName() const;

    int folderFd_;
    net::UniqueFd fd_;
    std::string name_;  // empty while the file is unnamed
};

}  // namespace zavu
