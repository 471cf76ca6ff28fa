/*
 * Hashes and checks passwords with libsodium and draws random digits. The hashing, hash
 * verification and random paths call InitPasswordHashing themselves, so callers need no set-up.
 */
#include "server/db/password_hash.h"

#include <sodium.h>

#include <stdexcept>

namespace zavu {

namespace {
constexpr std::string_view kArgon2idPrefix = "$argon2id$";
}

PasswordCost PasswordCost::Minimal() {
    return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

void InitPasswordHashing() {
    // sodium_init returns 1 when already initialised, which also counts as success. The result is
    // kept, so after a failure later calls throw too.
    static const bool ok = sodium_init() >= 0;
    if (!ok) throw std::runtime_error("libsodium failed to initialise");
}

bool IsPasswordHash(std::string_view stored) { return stored.starts_with(kArgon2idPrefix); }

std::string HashPassword(std::string_view password, const PasswordCost& cost) {
    InitPasswordHashing();
    char out[crypto_pwhash_STRBYTES];
    // The string written to out includes the salt and the costs, so verification needs neither
    // passed in.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opslimit, cost.memlimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("password hashing failed (out of memory)");
    }
    return out;
}

bool VerifyPassword(std::string_view stored, std::string_view password) {
    if (!IsPasswordHash(stored)) {
        // Lengths are compared first because sodium_memcmp reads the same number of bytes from
        // both sides.
        return stored.size() == password.size() &&
               sodium_memcmp(stored.data(), password.data(), stored.size()) == 0;
    }
    InitPasswordHashing();
    if (stored.size() >= crypto_pwhash_STRBYTES) return false;
    std::string hash(stored);  // NUL-terminated copy
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomDigits(std::size_t count) {
    InitPasswordHashing();
    std::string digits(count, '0');
    for (char& digit : digits) digit = static_cast<char>('0' + randombytes_uniform(10));
    return digits;
}

}  // namespace zavu
