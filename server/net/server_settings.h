// The settings the request server reads, held in memory and set by the
// console from the store. The server copies them once per command.
#pragma once

#include <string>

namespace zavu {

struct ServerSettings {
    std::string RootPath;    // student-group root, a local absolute folder
    std::string PublicPath;  // class resources, a local absolute folder
    int GroupList = 0;       // student-list switch: 1 lets ULIST answer
    int UserList = 1;        // class-list switch: 1 lets GLIST answer
    int AutoRun = 0;
    int CodePage = 936;  // code page of line lists
};

}  // namespace zavu
