// Login cards from the real program on a real database: an A4 PDF with the
// CJK font embedded, eight cards a page, read back with poppler's tools; a
// fresh password on each card that gets one, stored only as a hash, marked
// to be changed, and good for a LOGIN on the real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "server/db/zavu_disk_db.h"
#include "support/headless_server.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace zavu {
namespace {

using ::testing::HasSubstr;

// Runs the real program's "student cards" command through the shell and checks the PDF it writes,
// the password hashes in the store and a LOGIN on the real server. Poppler's tools turn the PDF
// back into text, which is cut into cards and then matched to passwords by student name. The
// fixture makes a class of nine, one more than fits on a page, in which 学生3 has already chosen a
// password. Comparing the stored hashes before and after a run shows whose password was replaced.
struct Shell {
    int code = -1;
    std::string output;  // standard output and error together
};

// The code stays -1 when the shell cannot be started or is ended by a signal, so no such run
// passes for an exit code of the program. The pipe is read to its end before pclose, or a long
// output could block the command.
Shell RunShell(const std::string& command) {
    Shell run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The search goes on one character after each hit, so overlapping hits would count too: "aa" is in
// "aaa" twice.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The text of each card, in order: the page cut into its 2 x 4 cells
// (A4 in points, 12 mm margins), each read on its own.
std::vector<std::string> CardTexts(const std::string& pdf) {
    // The number follows the six characters of "Pages:", and atoi skips the blanks between them.
    // If pdfinfo fails there is no such word, which gives no pages and an empty result.
    const std::string info = RunShell("pdfinfo '" + pdf + "'").output;
    const auto at = info.find("Pages:");
    const int pages = at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
    // 12 mm are 34.02 points. That leaves cells of (595 - 68.03) / 2 = 263.5 by (842 - 68.03) / 4
    // = 193.5 points.
    const double margin = 12 / 25.4 * 72, w = (595 - 2 * margin) / 2, h = (842 - 2 * margin) / 4;
    std::vector<std::string> cards;
    for (int page = 1; page <= pages; ++page) {
        for (int cell = 0; cell < 8; ++cell) {
            // Cells count across, then down: cell 3 is the right one in the second row, at x = 298
            // and y = 228. Starting one point inside and taking two off the size keeps the window
            // within the cut lines, so text that runs over a line is cut off or lands in the wrong
            // card.
            const int x = static_cast<int>(margin + (cell % 2) * w) + 1;
            const int y = static_cast<int>(margin + (cell / 2) * h) + 1;
            const std::string p = std::to_string(page);
            std::string text =
                RunShell("pdftotext -f " + p + " -l " + p + " -x " + std::to_string(x) + " -y " +
                         std::to_string(y) + " -W " + std::to_string(static_cast<int>(w) - 2) +
                         " -H " + std::to_string(static_cast<int>(h) - 2) + " '" + pdf + "' -")
                    .output;
            // An unused cell gives just blanks, line ends and a form feed and is left out, so nine
            // cards on two pages give nine texts and not sixteen.
            if (text.find_first_not_of("\n\f ") != std::string::npos) cards.push_back(text);
        }
    }
    return cards;
}

// The passwords the cards show, by the name on the same card.
std::map<std::string, std::string> PrintedPasswords(const std::string& pdf) {
    std::map<std::string, std::string> found;
    // The name has to fill a line of its own, and the password has to be six digits right after
    // its label. A card that says something else in that place has no match and is left out of the
    // map.
    const std::regex name("\\n(学生[0-9])\\n"), password("密码：([0-9]{6})\\n");
    for (const std::string& card : CardTexts(pdf)) {
        std::smatch n, p;
        if (std::regex_search(card, n, name) && std::regex_search(card, p, password))
            found[n[1]] = p[1];
    }
    return found;
}

class StudentCardsTest : public ::testing::Test {
  protected:
    // Eight students keep the password the store gave them and 学生3 gets a chosen one, which is the
    // difference the command has to see.
    void SetUp() override {
        auto db = Open();
        db->AddGroup(kClass);
        std::vector<std::string> names;
        for (int i = 1; i <= 9; ++i) names.push_back("学生" + std::to_string(i));
        db->AddUser(names, kClass, "");
        db->ChangePSW(kClass, "学生3", "chosen");
    }
    std::unique_ptr<TZavuDiskDb> Open() {
        ZavuDiskDbOptions options;
        options.passwordCost = PasswordCost::Minimal();
        return TZavuDiskDb::OpenOrCreate(db_, options);
    }
    // The arguments go into a shell line as they are, so callers quote the paths themselves.
    Shell Cards(const std::string& args) {
        // No display: the program renders offscreen on its own.
        return RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                        std::string(ZAVU_HEADLESS_SERVER) + " --db '" + db_ + "' student cards " +
                        args);
    }
    std::string Text(const std::string& pdf) {
        return RunShell("pdftotext -layout -nopgbrk '" + pdf + "' -").output;
    }
    // The stored PassWord column of every student, by name.
    std::map<std::string, std::string> StoredPasswords() {
        std::map<std::string, std::string> stored;
        auto db = Open();
        sqlite3* raw = nullptr;
        // A second, read-only connection reads the column as it is stored, past the store class.
        // It opens an existing file only, which SetUp has made.
        EXPECT_EQ(sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(raw, "SELECT UserName, PassWord FROM Users", -1, &q, nullptr);
        // SQLite's text pointers hold only until the next step, so both values are copied into
        // strings at once. The map goes by name alone, which is enough while no name occurs in two
        // classes.
        while (sqlite3_step(q) == SQLITE_ROW)
            stored[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] =
                reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        sqlite3_finalize(q);
        sqlite3_close(raw);
        return stored;
    }

    static constexpr const char* kClass = "七年级1班";
    testing::TempDir tmp_;
    const std::string db_ = tmp_.File("zavuDisk.db");
};

TEST_F(StudentCardsTest, FreshPasswordsAreHashedMarkedAndLogIn) {
    const std::string pdf = tmp_.File("cards.pdf");
    Shell made = Cards(std::string(kClass) + " --pdf '" + pdf + "' --host 10.1.2.3");
    ASSERT_EQ(made.code, 0) << made.output;
    // Nine cards were printed and eight of them got a new password; the program's message should
    // mention both numbers.
    EXPECT_THAT(made.output, HasSubstr("9"));
    EXPECT_THAT(made.output, HasSubstr("8"));

    // Only its owner may read a file of passwords.
    struct stat st {};
    ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, which leaves the permissions alone to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    Shell info = RunShell("pdfinfo '" + pdf + "'");
    ASSERT_EQ(info.code, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("Pages:           2"));
    EXPECT_THAT(info.output, HasSubstr("(A4)"));
    Shell fonts = RunShell("pdffonts '" + pdf + "'");
    EXPECT_THAT(fonts.output, HasSubstr("CJK"));
    EXPECT_THAT(fonts.output, ::testing::Not(HasSubstr(" no  no ")));  // every font embedded

    const std::string text = RunShell("pdftotext '" + pdf + "' -").output;
    EXPECT_EQ(Count(text, std::string("班级：") + kClass), 9u) << text;
    // Just the card of 学生3 says that the password was changed, in place of printing one.
    EXPECT_EQ(Count(text, "已修改"), 1u);
    EXPECT_EQ(Count(text, "10.1.2.3"), 9u);
    EXPECT_EQ(Count(text, "18783"), 9u);
    EXPECT_EQ(text.find("750284"), std::string::npos);  // the shared password is gone
    EXPECT_EQ(text.find("chosen"), std::string::npos);
    EXPECT_EQ(CardTexts(pdf).size(), 9u);  // each card within its cut lines
    const auto printed = PrintedPasswords(pdf);
    // Nine students less 学生3. ASSERT, because the code below looks up names in this map with at,
    // which throws for a missing one.
    ASSERT_EQ(printed.size(), 8u) << text;
    EXPECT_EQ(printed.count("学生3"), 0u);
    std::set<std::string> distinct;
    for (const auto& [name, password] : printed) distinct.insert(password);
    EXPECT_GE(distinct.size(), 7u);  // random: two of eight may meet by chance

    // Stored as hashes only: no printed password is anywhere in the file.
    const auto stored = StoredPasswords();
    // Reads the whole store file as raw bytes, so a password left in plain text outside the Users
    // table would be found as well.
    std::ifstream in(db_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (const auto& [name, password] : printed) {
        EXPECT_TRUE(stored.at(name).starts_with("$argon2id$")) << name;
        EXPECT_EQ(bytes.find(password), std::string::npos) << name;
    }
    {
        auto db = Open();
        for (const UserRow& row : db->Users(kClass)) {
            SCOPED_TRACE(row.UserName);
            EXPECT_FALSE(row.hasInitialPassword);
            // Printing a card takes away the initial password and asks for a change at the next
            // login. 学生3 got no new password, so nothing is asked of them.
            EXPECT_EQ(row.mustChange, row.UserName != "学生3");
        }
    }

    // The real server lets the printed password in and asks for a change,
    // though the first-change setting is off; the student's own choice ends it.
    {
        test::HeadlessOptions options;
        options.program = ZAVU_HEADLESS_SERVER;
        options.root = tmp_.File("root");
        options.publicPath = tmp_.File("public");
        std::filesystem::create_directories(options.root);
        std::filesystem::create_directories(options.publicPath);
        options.db = db_;
        // The server lives until the end of this block, so it has stopped before the store is
        // opened again below.
        test::HeadlessServer server(options);
        const std::string first = printed.at("学生1");
        // The test goes by the length of the answer: at most 4 bytes is a refusal, more is a
        // login. The shared password has to fail before the printed one is tried.
        EXPECT_LE(test::Command(server.port(), std::string("LOGIN ") + kClass + " 学生1 750284",
                                "127.0.0.2")
                      .size(),
                  4u);
        EXPECT_GT(test::Command(server.port(), std::string("LOGIN ") + kClass + " 学生1 " + first,
                                "127.0.0.2")
                      .size(),
                  4u);
        // MUSTCHANGE carries no name, so the server has to know the student by address. That is
        // why 学生1 and 学生3 log in from different loopback addresses.
        EXPECT_EQ(test::FrameData(test::Command(server.port(), "MUSTCHANGE", "127.0.0.2")),
                  "yes\r\n");
        EXPECT_GT(test::Command(server.port(), std::string("LOGIN ") + kClass + " 学生3 chosen",
                                "127.0.0.3")
                      .size(),
                  4u);
        EXPECT_EQ(test::FrameData(test::Command(server.port(), "MUSTCHANGE", "127.0.0.3")),
                  "no\r\n");
    }
    auto db = Open();
    // Changing the printed password to one of their own clears the mark for 学生1, and 学生2 keeps it,
    // so the mark belongs to one student and not to the class.
    ASSERT_TRUE(db->ChangePassword(kClass, "学生1", printed.at("学生1"), "my-own-1"));
    EXPECT_FALSE(db->MustChangePassword(kClass, "学生1"));
    EXPECT_TRUE(db->MustChangePassword(kClass, "学生2"));
}

TEST_F(StudentCardsTest, WhoGetsAFreshPassword) {
    struct Case {
        const char* name;
        std::string args;
        std::set<std::string> cards, fresh;
    };
    std::set<std::string> everyone;
    for (int i = 1; i <= 9; ++i) everyone.insert("学生" + std::to_string(i));
    std::set<std::string> unchosen = everyone;
    unchosen.erase("学生3");
    // The rows run on one store in this order. The second relies on the first: the cards already
    // printed do not count as a password of one's own. With --all 学生3 loses the chosen password
    // too, and in the last row a name given twice stands for one student.
    const Case cases[] = {
        {"the class: those without a password of their own", "", everyone, unchosen},
        // An earlier card's password that was never changed is replaced again.
        {"the class again", "", everyone, unchosen},
        {"--all", "--all", everyone, everyone},
        {"a lost card", "学生3 学生5 学生3", {"学生3", "学生5"}, {"学生3", "学生5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for every row, so the comparison shows the change made by this run and not by
        // the rows before it.
        const auto before = StoredPasswords();
        const std::string pdf = tmp_.File("cards.pdf");
        Shell made = Cards(std::string(kClass) + " " + c.args + " --pdf '" + pdf + "'");
        ASSERT_EQ(made.code, 0) << made.output;
        const std::string text = Text(pdf);
        const auto printed = PrintedPasswords(pdf);
        std::set<std::string> cards, fresh, changed;
        // Finding a name anywhere in the text is enough here, because the names end in one digit
        // and none is the beginning of another.
        for (const std::string& name : everyone)
            if (text.find(name) != std::string::npos) cards.insert(name);
        for (const auto& [name, password] : printed) fresh.insert(name);
        for (const auto& [name, stored] : StoredPasswords())
            if (before.at(name) != stored) changed.insert(name);
        EXPECT_EQ(cards, c.cards);
        EXPECT_EQ(fresh, c.fresh);
        // Printed and stored have to agree: a new password on a card without a new hash, or a new
        // hash without a card showing it, would each lock a student out.
        EXPECT_EQ(changed, c.fresh);
    }
}

TEST_F(StudentCardsTest, ClassAndNamesPrintAsTyped) {
    {
        auto db = Open();
        db->AddGroup("A1");
        // 大 and 山 share their glyphs with Kangxi radicals.
        std::vector<std::string> names{"Anna-Lee", "张%1伟", "王大山"};
        // "%1" is a placeholder in Qt's string formatting, so a name put through it carelessly
        // would come out altered. The nine students of the other class must not appear, which the
        // count of three class lines shows.
        db->AddUser(names, "A1", "");
    }
    const std::string pdf = tmp_.File("a1.pdf");
    Shell made = Cards("A1 --pdf '" + pdf + "'");
    ASSERT_EQ(made.code, 0) << made.output;
    const std::string text = Text(pdf);
    EXPECT_EQ(Count(text, "班级：A1"), 3u) << text;
    EXPECT_EQ(Count(text, "Anna-Lee"), 1u) << text;
    EXPECT_EQ(Count(text, "张%1伟"), 1u) << text;
    EXPECT_EQ(Count(text, "王大山"), 1u) << text;
}

TEST_F(StudentCardsTest, RefusalsChangeNothing) {
    const auto before = StoredPasswords();
    const std::string pdf = tmp_.File("x.pdf");
    EXPECT_EQ(Cards("没有的班 --pdf '" + pdf + "'").code, 1);
    EXPECT_EQ(Cards(kClass).code, 1);
    EXPECT_EQ(Cards(std::string(kClass) + " --pdf '" + pdf + "' --colour").code, 1);
    // One known name beside an unknown one: the whole request is refused, so 学生1 must not get a
    // new password either.
    Shell unknown = Cards(std::string(kClass) + " 学生1 没有这个人 --pdf '" + pdf + "'");
    EXPECT_EQ(unknown.code, 1);
    EXPECT_THAT(unknown.output, HasSubstr("没有这个人"));
    EXPECT_FALSE(std::filesystem::exists(pdf));
    // A target that cannot be replaced: no half-written file stays beside it.
    const std::string folder = tmp_.File("taken.pdf");
    // A folder that is not empty stands where the PDF should go, and a file cannot take its place.
    // This failure comes from the target and not from the arguments, and the hashes must be
    // unchanged here too.
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_EQ(Cards(std::string(kClass) + " --pdf '" + folder + "'").code, 1);
    EXPECT_FALSE(std::filesystem::exists(folder + ".part"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    EXPECT_EQ(StoredPasswords(), before);
}

}  // namespace
}  // namespace zavu
