// Printable login cards for a class: `student cards CLASS [NAME...]
// [--all] --pdf FILE [--host ADDRESS]`. An A4 PDF with eight cards a page,
// each with the class, the name, the server's address and port as the
// students' ServerHost and ServerPort need them, and a fresh password for
// a student who gets one ("已修改" for one who chose a password). Fresh
// passwords are stored only as hashes and marked to be changed at the first
// login; the PDF is the only place they exist in the clear. The CJK font is
// embedded, so the file prints the same anywhere, and its text can be
// copied out.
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

// Writes the PDF whole or not at all, readable by its owner only (it may
// hold passwords); "" or the reason it failed. Needs a QGuiApplication
// (fonts).
std::string WriteCardsPdf(const CardSheet& sheet, const std::string& path);

// The first IPv4 address of an interface that is up and not loopback; ""
// when there is none.
std::string FirstLanAddress();

// One card run, for the command and the console alike.
struct CardRequest {
    std::string group;
    std::vector<std::string> names;  // empty: the whole class
    bool all = false;                // a fresh password for every student
    std::string pdf;
    std::string host;  // empty: FirstLanAddress()
    int port = 0;      // 0: the store's Port()
};
struct CardResult {
    std::string error;  // empty: done
    int cards = 0, passwords = 0;
};
// Checks the request, draws the cards and stores their passwords: the PDF
// appears only when the passwords are stored, and nothing is stored
// without it.
CardResult MakeCards(TZavuDiskDb& db, const CardRequest& request);

// "student cards ..." (args[0] "student", args[1] "cards"): 0 done, 1
// refused, 2 for a wrong command line.
int RunCardsCommand(TZavuDiskDb& db, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);

}  // namespace zavu
