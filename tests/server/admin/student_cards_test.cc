// Login cards from the real program: an A4 PDF with the CJK font embedded,
// eight cards a page, the initial password only for students who still
// have it; read back with poppler's tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "server/db/zavu_disk_db.h"
#include "support/temp_dir.h"

namespace zavu {
namespace {

using ::testing::HasSubstr;

struct Shell {
    int code = -1;
    std::string output;  // standard output and error together
};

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

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class StudentCardsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZavuDiskDbOptions options;
        options.passwordCost = PasswordCost::Minimal();
        auto db = TZavuDiskDb::OpenOrCreate(db_, options);
        db->AddGroup("七年级1班");
        std::vector<std::string> names;
        for (int i = 1; i <= 9; ++i) names.push_back("学生" + std::to_string(i));
        db->AddUser(names, "七年级1班", "");
        db->ChangePSW("七年级1班", "学生3", "chosen");
    }
    Shell Cards(const std::string& args) {
        // No display: the program renders offscreen on its own.
        return RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                        std::string(ZAVU_HEADLESS_SERVER) + " --db '" + db_ + "' student cards " +
                        args);
    }

    testing::TempDir tmp_;
    const std::string db_ = tmp_.File("zavuDisk.db");
};

TEST_F(StudentCardsTest, PrintableA4WithEmbeddedFontAndOnlyInitialPasswords) {
    const std::string pdf = tmp_.File("cards.pdf");
    Shell made = Cards("七年级1班 --pdf '" + pdf + "' --host 10.1.2.3");
    ASSERT_EQ(made.code, 0) << made.output;
    EXPECT_THAT(made.output, HasSubstr("9"));

    Shell info = RunShell("pdfinfo '" + pdf + "'");
    ASSERT_EQ(info.code, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("Pages:           2"));
    EXPECT_THAT(info.output, HasSubstr("(A4)"));
    Shell fonts = RunShell("pdffonts '" + pdf + "'");
    EXPECT_THAT(fonts.output, HasSubstr("CJK"));
    EXPECT_THAT(fonts.output, ::testing::Not(HasSubstr(" no  no ")));  // every font embedded

    const std::string text = RunShell("pdftotext '" + pdf + "' -").output;
    EXPECT_EQ(Count(text, "班级：七年级1班"), 9u);
    EXPECT_EQ(Count(text, "初始密码：750284"), 8u);
    EXPECT_EQ(Count(text, "已修改"), 1u);
    EXPECT_EQ(Count(text, "10.1.2.3"), 9u);
    EXPECT_EQ(Count(text, "18783"), 9u);
    EXPECT_EQ(text.find("chosen"), std::string::npos);

    // It renders: a page image with ink on it.
    ASSERT_EQ(
        RunShell("pdftoppm -r 30 -gray -f 1 -l 1 '" + pdf + "' '" + tmp_.File("page") + "'").code,
        0);
    const auto page = tmp_.File("page-1.pgm");
    ASSERT_TRUE(std::filesystem::exists(page));
    EXPECT_GT(std::filesystem::file_size(page), 10000u);
}

TEST_F(StudentCardsTest, RefusalsLeaveNoFile) {
    const std::string pdf = tmp_.File("x.pdf");
    EXPECT_EQ(Cards("没有的班 --pdf '" + pdf + "'").code, 1);
    EXPECT_EQ(Cards("七年级1班").code, 2);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    // A target that cannot be replaced: no half-written file stays beside it.
    const std::string folder = tmp_.File("taken.pdf");
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_EQ(Cards("七年级1班 --pdf '" + folder + "'").code, 1);
    EXPECT_FALSE(std::filesystem::exists(folder + ".part"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
}

}  // namespace
}  // namespace zavu
