// What the drives show of one entry: its attributes, and a folder's
// entries with theirs, as values.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire/find_data.h"

namespace zavu {

struct NodeAttr {
    std::uint32_t attributes = 0;  // Windows attribute bits (0x10 folder, 0x01 read-only)
    std::int64_t size = 0;
    wire::FileTime creationTime = 0;  // 100 ns since 1601-01-01 UTC
    wire::FileTime accessTime = 0;
    wire::FileTime writeTime = 0;
    bool isDir = false;
    std::uint32_t mode = 0;  // st_mode as kept by the server or set here; 0 unknown
};

struct DirEntry {
    std::string name;
    NodeAttr attr;
};

// The attributes of a find record.
NodeAttr NodeAttrOf(const wire::FindData& data);

}  // namespace zavu
