// Telling already-compressed content (pictures, videos, archives) from data
// that deflate can shrink, by the byte entropy of a sample. Wrapping such
// files in stored deflate blocks saves the time deflate spends on them and
// keeps the archive as small: deflate would only add its block overhead.
// Thread-safety: stateless.
#pragma once

#include <filesystem>
#include <string_view>

namespace zavu {

// True when the sample's byte entropy is so close to 8 bits that deflate
// could save at most a fraction of a percent. Samples under 4 KiB say
// nothing and return false.
bool LooksIncompressible(std::string_view sample);

// LooksIncompressible on the first 64 KiB of the file; false when it cannot
// be read (the packer reports that when it reads the file).
bool FileLooksIncompressible(const std::filesystem::path& file);

}  // namespace zavu
