// The quota rule, in one place for the upload handler and the lesson tools
// (hand-out, return): a student's use is the bytes of the regular files at
// every depth of the own folder (no link followed; an upload's temporary
// file is left out, the upload counts its own bytes as they arrive, and so
// is a copy a killed admin command left; see temp_names.h), and a
// change is allowed while the use after it stays at or below the quota.
//
// Uploads are held to it, and to the disk's reserve, byte by byte: an
// UploadGate per upload, and one QuotaLedger per server so that a
// student's uploads at once share one quota.
//
// Thread-safety: the functions are stateless; QuotaLedger is thread-safe;
// an UploadGate belongs to one upload.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "server/versions/safety_net.h"

namespace zavu {

// The student's use of the quota: the own folder open as `ownFd`.
std::int64_t QuotaUsage(int ownFd);

// Whether `used`, less `replaced` bytes that go and plus `added` ones,
// stays within `quota`; always without a quota.
bool WithinQuota(const std::optional<std::int64_t>& quota, std::int64_t used, std::int64_t added,
                 std::int64_t replaced = 0);

// The uploads under way per student.
class QuotaLedger {
  public:
    // One upload's place in the ledger, from its start to its end.
    class Share {
      public:
        Share(QuotaLedger& ledger, std::string student);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // What the student's other uploads add to the use measured at this
        // one's start: the bytes they hold now, and what those that were
        // stored since changed.
        std::int64_t Others() const;
        // This upload holds `bytes` now.
        void Holds(std::int64_t bytes);
        // It was stored, `replaced` bytes going.
        void Stored(std::int64_t replaced);

      private:
        QuotaLedger& ledger_;
        const std::string student_;
        std::int64_t mine_ = 0;
        std::int64_t storedAtStart_ = 0;
    };

  private:
    struct Entry {
        std::int64_t inFlight = 0;  // bytes the uploads under way hold
        std::int64_t stored = 0;    // change by the uploads stored so far
        int shares = 0;
    };
    mutable Mutex mutex_;
    std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

// Holds one upload of a logged-in student to the quota and the disk's
// reserve as its bytes arrive.
class UploadGate {
  public:
    // `limits`: nullopt limits nothing. `ownFd` the student's folder,
    // `folderFd` the target's, `replaced` the size of the file the upload
    // replaces (0 for a new one).
    UploadGate(QuotaLedger& ledger, const Owner& owner,
               std::optional<SafetyNet::UploadLimits> limits, int ownFd, int folderFd,
               std::int64_t replaced);

    // `received` bytes are in the temporary file now: kNone, or why the
    // upload must stop.
    Refusal Check(std::uint64_t received);
    // The upload took its name.
    void Stored();

  private:
    QuotaLedger::Share share_;
    const std::optional<SafetyNet::UploadLimits> limits_;
    const int folderFd_;
    const std::int64_t replaced_;
    std::int64_t usedAtStart_ = 0;
};

}  // namespace zavu
