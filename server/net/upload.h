// The receiving side of PUT: one stream frame from the socket into a
// temporary file of the target folder, which replaces the target only once
// the whole frame has arrived. A broken upload leaves the old content and
// no temporary file behind. The data is never held in memory whole.
// Stateless apart from each object; one thread per object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/net/socket_io.h"
#include "server/net/temp_names.h"

namespace zavu {

// Told the bytes received so far each time more of them are in the file
// (and once for an empty frame); false cuts the upload at once.
using ArrivalCheck = std::function<bool(std::uint64_t received)>;

// Reads one stream frame (big-endian length, then the data; a negative
// length means data until the peer closes) and writes the data to
// `fileFd`. `pending` holds bytes that already arrived after the command
// line. False when the frame broke off, `check` refused the bytes, the
// file could not be written, or the peer kept the pace rule of
// common/net/transfer_pace.h with stallMs as its time-out no longer: sent
// nothing for stallMs, or less than 4 KiB/s over a whole stallMs once the
// data began (a trickle must not hold its bytes on the disk for hours).
bool ReceiveStreamFrame(int sock, int stallMs, std::string_view pending, int fileFd,
                        const ArrivalCheck& check = {});

// Removes what earlier runs left below `root` (temp_names.h): upload
// files (killed mid-upload on a file system without O_TMPFILE), never this
// process's own; and admin commands' copies whose process no longer runs.
// At every depth, never through a symbolic link. Stops early when `stop`
// becomes true.
void SweepServerTemps(const std::string& root, const std::atomic<bool>& stop);

// An unnamed file in a folder (O_TMPFILE where the file system has it,
// otherwise a hidden name of the upload form of temp_names.h), removed
// unless Commit succeeds.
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
