// What a password that is set may be: one rule for a student's new
// password (PASSWD, CHGPSW) and for the initial password the teacher sets
// (console and admin commands alike).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zavu {

inline constexpr int kDefaultMinPasswordLength = 6;
// The highest min-password-length a teacher may set.
inline constexpr int kMaxMinPasswordLength = 64;

struct PasswordProblem {
    enum class Kind {
        kTooShort,    // fewer than minLength characters
        kInitial,     // a student's new password equal to the initial one
        kCharacters,  // a character the password cannot hold
    };
    Kind kind;
    // For the teacher's messages (translated where shown; "%1" is the
    // length for kTooShort).
    const char* text;
};

// Characters of UTF-8 text (bytes that do not continue a character).
std::size_t PasswordLength(std::string_view password);

// A student's new password: at least minLength characters, not the
// initial password (every card would open it), and without CR, LF or NUL,
// which no LOGIN line can carry. Spaces are allowed.
std::optional<PasswordProblem> CheckNewPassword(std::string_view password, int minLength,
                                                std::string_view initialPassword);

// The initial password: at least minLength characters, and no spaces or
// control characters, so that it can be read off a card and typed.
std::optional<PasswordProblem> CheckInitialPassword(std::string_view password, int minLength);

}  // namespace zavu
