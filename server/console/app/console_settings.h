// The server settings the teacher edits in the main window, as held in
// memory: written by the console, read by the request server, stored in the
// Setting row only when the teacher saves.
//
// Thread-safety: a plain value; the request server keeps its own copy.
#pragma once

#include <string>

namespace zavu {

struct TConsoleSettings {
    std::string RootPath;    // the student-group root
    std::string PublicPath;  // the class-resources folder
    int GroupList = 0;       // student-list switch (ULIST)
    int UserList = 1;        // class-list switch (GLIST); no control in the window
    int AutoRun = 0;
    int CodePage = 936;  // of line lists; from the Config table, not the row
};

}  // namespace zavu
