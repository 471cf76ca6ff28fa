#include "server/net/quota.h"

#include "server/net/temp_names.h"

namespace zavu {

std::int64_t QuotaUsage(int ownFd) {
    // A copy that a killed admin command left is nobody's until the
    // clean-up takes it.
    return FolderUsage(ownFd, [](const char* name) {
        return IsUploadTempName(name) || (IsCommandTempName(name) && !CommandTempIsLive(name));
    });
}

bool WithinQuota(const std::optional<std::int64_t>& quota, std::int64_t used, std::int64_t added,
                 std::int64_t replaced) {
    return !quota || used - replaced + added <= *quota;
}

QuotaLedger::Share::Share(QuotaLedger& ledger, std::string student)
    : ledger_(ledger), student_(std::move(student)) {
    MutexLock lock(ledger_.mutex_);
    Entry& entry = ledger_.entries_[student_];
    ++entry.shares;
    storedAtStart_ = entry.stored;
}

QuotaLedger::Share::~Share() {
    MutexLock lock(ledger_.mutex_);
    auto it = ledger_.entries_.find(student_);
    it->second.inFlight -= mine_;
    if (--it->second.shares == 0) ledger_.entries_.erase(it);
}

std::int64_t QuotaLedger::Share::Others() const {
    MutexLock lock(ledger_.mutex_);
    const Entry& entry = ledger_.entries_.at(student_);
    return entry.inFlight - mine_ + entry.stored - storedAtStart_;
}

void QuotaLedger::Share::Holds(std::int64_t bytes) {
    MutexLock lock(ledger_.mutex_);
    ledger_.entries_.at(student_).inFlight += bytes - mine_;
    mine_ = bytes;
}

void QuotaLedger::Share::Stored(std::int64_t replaced) {
    MutexLock lock(ledger_.mutex_);
    Entry& entry = ledger_.entries_.at(student_);
    entry.stored += mine_ - replaced;
    entry.inFlight -= mine_;
    // Counted as stored from now on; the change of this upload's own
    // storing is not another's.
    storedAtStart_ += mine_ - replaced;
    mine_ = 0;
}

UploadGate::UploadGate(QuotaLedger& ledger, const Owner& owner,
                       std::optional<SafetyNet::UploadLimits> limits, int ownFd, int folderFd,
                       std::int64_t replaced)
    : share_(ledger, owner.group + '\n' + owner.name),
      limits_(std::move(limits)),
      folderFd_(folderFd),
      replaced_(replaced) {
    // After the share: an upload stored meanwhile is counted at least once.
    if (limits_ && limits_->quota) usedAtStart_ = QuotaUsage(ownFd);
}

Refusal UploadGate::Check(std::uint64_t received) {
    if (!limits_) return Refusal::kNone;
    const auto bytes = static_cast<std::int64_t>(received);
    share_.Holds(bytes);
    // The bytes are on the disk already, so the reading counts them.
    if (BelowReserve(limits_->freeSpace(folderFd_), limits_->reservePercent))
        return Refusal::kSpace;
    if (!WithinQuota(limits_->quota, usedAtStart_ + share_.Others(), bytes, replaced_))
        return Refusal::kQuota;
    return Refusal::kNone;
}

void UploadGate::Stored() { share_.Stored(replaced_); }

}  // namespace zavu
