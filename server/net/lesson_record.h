// What the request server writes down for the teacher: every LOGIN with its
// outcome (the login log) and, at most once per kActivitySeconds and
// address, the last command of a logged-in address (the roster's activity,
// which the teacher watches every two seconds), so that most file commands
// cost a look-up in memory and nothing more.
//
// Thread-safety: thread-safe; the store has its own lock, and the record's
// lock is never held while the store is written.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/db/zavu_disk_db.h"

namespace zavu {

class LessonRecord {
  public:
    static constexpr std::int64_t kActivitySeconds = 5;
    static constexpr std::int64_t kSlowedSeconds = 60;

    // The login log's words for the outcome of one LOGIN.
    static const char* ResultWord(const LoginResult& result);
    static constexpr const char* kSlowed = "slowed";
    // Taken, but the student must choose a new password before working.
    static constexpr const char* kMustChange = "must-change";

    // Appends a LOGIN to the log; a store failure is swallowed (the login
    // itself stands or falls on its own). Attempts turned away unchecked
    // cost a flooding peer nothing, so of those one per address and
    // kSlowedSeconds is kept: a flood cannot fill the disk.
    void NoteLogin(TZavuDiskDb& store, const std::string& ip, const std::string& group,
                   const std::string& userId, const std::string& result);
    // A command from an address whose saved login began at loginTime.
    void NoteCommand(TZavuDiskDb& store, const std::string& ip, std::int64_t loginTime);

  private:
    std::mutex mutex_;
    // Guarded by mutex_: address -> when its activity, and its last slowed
    // attempt, was written.
    std::unordered_map<std::string, std::int64_t> written_;
    std::unordered_map<std::string, std::int64_t> slowed_;
};

}  // namespace zavu
