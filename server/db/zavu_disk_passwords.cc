// The store's password rules: the length a teacher sets, and the one check
// every way of setting a password passes.
#include <algorithm>

#include "server/db/zavu_disk_db.h"

namespace zavu {

int TZavuDiskDb::MinPasswordLength() {
    return std::clamp(ConfigInt("MinPasswordLength", kDefaultMinPasswordLength), 1,
                      kMaxMinPasswordLength);
}

void TZavuDiskDb::SetMinPasswordLength(int length) {
    SetConfigValue("MinPasswordLength",
                   std::to_string(std::clamp(length, 1, kMaxMinPasswordLength)));
}

std::optional<PasswordProblem> TZavuDiskDb::NewPasswordProblem(const std::string& password) {
    return CheckNewPassword(password, MinPasswordLength(), InitialPassword());
}

std::optional<PasswordProblem> TZavuDiskDb::InitialPasswordProblem(const std::string& password) {
    return CheckInitialPassword(password, MinPasswordLength());
}

}  // namespace zavu
