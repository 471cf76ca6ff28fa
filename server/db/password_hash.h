// Password storage for student accounts: Argon2id hashes in libsodium's
// "$argon2id$..." string form. A stored value without that prefix is a
// legacy plain-text password, compared exactly.
//
// Thread-safe: plain functions; each hash costs PasswordCost's memory, so
// callers bound how many run at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavu {

struct PasswordCost {
    unsigned long long opslimit;
    std::size_t memlimit;  // bytes

    // The OWASP minimum for Argon2id (19 MiB, 2 passes): one check costs
    // about 30-40 ms here, so a class of 30 logs in within a second on two
    // cores while memory stays at cores x 19 MiB.
    static PasswordCost Production() { return {2, 19u << 20}; }
    // libsodium's smallest Argon2id cost, for tests only.
    static PasswordCost Minimal();
};

// Calls sodium_init once; throws std::runtime_error when libsodium cannot start.
void InitPasswordHashing();

// True when the stored value is an Argon2id hash string.
bool IsPasswordHash(std::string_view stored);

// Hashes with a fresh salt. Throws std::runtime_error (out of memory).
std::string HashPassword(std::string_view password, const PasswordCost& cost);

// Checks a password against a stored value: an Argon2id hash is verified, any
// other value is a legacy plain text compared exactly.
bool VerifyPassword(std::string_view stored, std::string_view password);

// `count` decimal digits from libsodium's random source, each uniform.
std::string RandomDigits(std::size_t count);

}  // namespace zavu
