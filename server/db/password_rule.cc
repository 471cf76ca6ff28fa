/*
 * Checks a password about to be set and returns the first rule it breaks, or nullopt. Both checks
 * count length with PasswordLength and share kTooShort; the order of the tests decides which
 * message appears when several rules are broken.
 */
#include "server/db/password_rule.h"

#include <algorithm>

#include "translations/noop.h"

namespace zavu {
namespace {

constexpr PasswordProblem kTooShort{PasswordProblem::Kind::kTooShort,
                                    QT_TRANSLATE_NOOP("Passwords", "密码至少要有 %1 个字符")};

}  // namespace

std::size_t PasswordLength(std::string_view password) {
    return static_cast<std::size_t>(std::count_if(password.begin(), password.end(), [](char c) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "密码" is six bytes but
        // counts as 2.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::optional<PasswordProblem> CheckNewPassword(std::string_view password, int minLength,
                                                std::string_view initialPassword) {
    // The explicit length 3 is needed, since a view built from the pointer alone would end before
    // the NUL.
    if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return PasswordProblem{PasswordProblem::Kind::kCharacters,
                               QT_TRANSLATE_NOOP("Passwords", "密码不能包含换行符")};
    }
    // Never empty, whatever the setting: that would open the account to any machine.
    if (password.empty() || PasswordLength(password) < static_cast<std::size_t>(minLength))
        return kTooShort;
    if (password == initialPassword) {
        return PasswordProblem{PasswordProblem::Kind::kInitial,
                               QT_TRANSLATE_NOOP("Passwords", "新密码不能是初始密码")};
    }
    return std::nullopt;
}

std::optional<PasswordProblem> CheckInitialPassword(std::string_view password, int minLength) {
    // Tested apart from the length, so an empty password is refused even when minLength is 0.
    if (password.empty()) {
        return PasswordProblem{PasswordProblem::Kind::kTooShort,
                               QT_TRANSLATE_NOOP("Passwords", "初始密码不能为空")};
    }
    // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from passing as
    // control characters.
    if (std::any_of(password.begin(), password.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; })) {
        return PasswordProblem{PasswordProblem::Kind::kCharacters,
                               QT_TRANSLATE_NOOP("Passwords", "初始密码不能包含空格或控制字符")};
    }
    if (PasswordLength(password) < static_cast<std::size_t>(minLength)) return kTooShort;
    return std::nullopt;
}

}  // namespace zavu
