// zavu_pack FOLDER: packs FOLDER into FOLDER.zip as the teacher's console
// does; used by the packing benchmark.
#include <cstdio>

#include "server/console/core/folder_packer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zavu_pack FOLDER\n");
        return 2;
    }
    zavu::PackResult result = zavu::PackFolder(argv[1]);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    std::printf("%s (%llu files)\n", zavu::PackDoneText(result.archive).c_str(),
                static_cast<unsigned long long>(result.files));
    return 0;
}
