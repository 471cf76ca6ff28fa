#include "server/net/lesson_record.h"

namespace zavu {

const char* LessonRecord::ResultWord(const LoginResult& result) {
    if (result.ok) return "ok";
    switch (result.failure) {
        case LoginResult::Failure::kNotScheduled:
            return "not-scheduled";
        case LoginResult::Failure::kUnknownStudent:
            return "unknown-student";
        case LoginResult::Failure::kNone:
        case LoginResult::Failure::kWrongPassword:
            break;
    }
    return "wrong-password";
}

namespace {

// Whether `last[key]` is at least `seconds` before `now` (or absent); notes
// `now` when it is. A clock set back counts as due.
bool Due(std::unordered_map<std::string, std::int64_t>& last, const std::string& key,
         std::int64_t now, std::int64_t seconds) {
    auto [it, added] = last.try_emplace(key, now);
    if (added) return true;
    if (now >= it->second && now - it->second < seconds) return false;
    it->second = now;
    return true;
}

}  // namespace

void LessonRecord::NoteLogin(TZavuDiskDb& store, const std::string& ip, const std::string& group,
                             const std::string& userId, const std::string& result) {
    if (result == kSlowed) {
        std::lock_guard lock(mutex_);
        if (!Due(slowed_, ip, store.GetClock().UnixTime(), kSlowedSeconds)) return;
    }
    try {
        store.AddLoginLog({store.GetClock().UnixTime(), ip, group, userId, result});
    } catch (const std::exception&) {
    }
    if (result == "ok" || result == kMustChange) {
        // The login row starts with its own time: the next command is news.
        std::lock_guard lock(mutex_);
        written_.erase(ip);
    }
}

void LessonRecord::NoteCommand(TZavuDiskDb& store, const std::string& ip, std::int64_t loginTime) {
    const std::int64_t now = store.GetClock().UnixTime();
    {
        std::lock_guard lock(mutex_);
        if (!Due(written_, ip, now, kActivitySeconds)) return;
    }
    try {
        store.NoteActivity(ip, loginTime, now);
    } catch (const std::exception&) {
        // The roster shows an older time; the next minute tries again.
    }
}

}  // namespace zavu
