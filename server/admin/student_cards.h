// Printable login cards for a class: `student cards CLASS --pdf FILE
// [--host ADDRESS]`. An A4 PDF with eight cards a page, each with the
// class, the name, the server's address and port, and the initial password
// for a student who still has it ("已修改" otherwise). The CJK font is
// embedded, so the file prints the same anywhere.
//
// Thread-safety: the thread of the program's QGuiApplication only.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"

namespace zavu {

struct StudentCard {
    std::string group, name, userId;
    std::string password;  // empty: the student chose one
};

struct CardSheet {
    std::string host;
    int port = 0;
    std::vector<StudentCard> cards;
};

inline constexpr int kCardsPerPage = 8;

// Writes the PDF whole or not at all; "" or the reason it failed. Needs a
// QGuiApplication (fonts).
std::string WriteCardsPdf(const CardSheet& sheet, const std::string& path);

// The first IPv4 address of an interface that is up and not loopback; ""
// when there is none.
std::string FirstLanAddress();

// "student cards ..." (args[0] "student", args[1] "cards"): 0 done, 1
// refused, 2 for a wrong command line.
int RunCardsCommand(TZavuDiskDb& db, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);

}  // namespace zavu
