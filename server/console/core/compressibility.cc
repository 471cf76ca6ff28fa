/*
 * Estimates from byte frequencies whether deflate would be wasted on some data. The file variant
 * reads one chunk from the start and hands it to the sample test; an unreadable or empty file
 * counts as compressible.
 */
#include "server/console/core/compressibility.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zavu {

namespace {
constexpr size_t kMinSample = 4096;
constexpr size_t kSampleSize = 64 * 1024;
}  // namespace

bool LooksIncompressible(std::string_view sample) {
    const size_t n = sample.size();
    if (n < kMinSample) return false;
    std::array<uint32_t, 256> counts{};
    // char may be signed, so without the cast bytes from 0x80 up would give a negative index.
    for (char c : sample) ++counts[static_cast<unsigned char>(c)];
    double entropy = 0;
    for (uint32_t count : counts) {
        // log2(0) is minus infinity, and 0 times that is NaN, which would spoil the whole sum.
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(n);
        entropy -= p * std::log2(p);
    }
    // A finite sample of random bytes measures about 255 / (2 n ln 2) bits
    // short of 8; allow twice that plus 0.01 bit, i.e. under 0.2 % to gain.
    const double shortfall = 255.0 / (static_cast<double>(n) * std::log(2.0));
    // The limit is about 7.90 bits for 4096 bytes and about 7.98 for 65536, so a small sample is
    // judged more leniently.
    return entropy > 8.0 - shortfall - 0.01;
}

bool FileLooksIncompressible(const std::filesystem::path& file) {
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open; pread then fails on it and
    // the answer is false.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    std::vector<char> buffer(kSampleSize);
    ssize_t n = pread(fd, buffer.data(), buffer.size(), 0);
    close(fd);
    return n > 0 && LooksIncompressible(std::string_view(buffer.data(), static_cast<size_t>(n)));
}

}  // namespace zavu
