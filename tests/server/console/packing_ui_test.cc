// Folder packaging through the main window: the worker-thread job, the
// status line, the button disabled while it runs, and the archive read back
// by an independent reader (Python's zipfile).
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <cstdio>
#include <fstream>

#include "server/console/app/pack_job.h"
#include "tests/server/console/console_fixture.h"

namespace zavu::testing {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Member names, the UTF-8 flag (bit 11) of non-ASCII names and the method,
// as Python's zipfile reads them, in order. ASCII names read the same with
// or without the flag.
std::string PythonListing(const std::filesystem::path& archive) {
    const std::string command =
        "python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
        "print(';'.join('%s:%d:%d' % (i.filename, (i.flag_bits>>11)&1 or i.filename.isascii(), "
        "i.compress_type) for i in z.infolist())); z.testzip()\" '" +
        archive.string() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class PackingUiTest : public ConsoleTest {
  protected:
    // Packs through the window and waits for the job to end.
    void Pack(const std::filesystem::path& folder) {
        prompter.folders.push_back(QString::fromStdString(folder.string()));
        QSignalSpy finished(&Main().PackJob(), &PackJobRunner::finished);
        QTest::mouseClick(Main().Button10, Qt::LeftButton);
        EXPECT_FALSE(Main().Button10->isEnabled());
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(Main().Button10->isEnabled());
        EXPECT_FALSE(Main().PackProgress->isVisible());
    }
};

TEST_F(PackingUiTest, PacksAFolderBesideItself) {
    Start();
    const auto folder = dir.path() / "课件" / "Week3";
    WriteFile(folder / "file.txt", "one");
    WriteFile(folder / "sub" / "file2.txt", std::string(100000, 'x'));
    WriteFile(folder / "sub" / "deeper" / "文件3.txt", "three");
    std::filesystem::create_directories(folder / "empty");
    Pack(folder);
    const auto archive = dir.path() / "课件" / "Week3.zip";
    EXPECT_TRUE(prompter.errors.empty()) << prompter.errors.front();
    EXPECT_EQ(prompter.asked.back(), "选择要打包的文件夹");
    EXPECT_EQ(Main().Label4->text().toStdString(), "打包完成：" + archive.string());
    EXPECT_EQ(PythonListing(archive), "file.txt:1:8;sub/file2.txt:1:8;sub/deeper/文件3.txt:1:8");

    // A second pack replaces the first.
    std::filesystem::remove_all(folder / "sub");
    Pack(folder);
    EXPECT_EQ(PythonListing(archive), "file.txt:1:8");
}

TEST_F(PackingUiTest, EmptyFolderGivesAnEmptyArchiveAndCancelDoesNothing) {
    Start();
    prompter.folders.push_back(ScriptedPrompter::Answer::Cancel());
    QTest::mouseClick(Main().Button10, Qt::LeftButton);
    EXPECT_FALSE(Main().PackJob().Running());

    const auto folder = dir.path() / "empty";
    std::filesystem::create_directories(folder);
    Pack(folder);
    EXPECT_EQ(Main().Label4->text().toStdString(), "打包完成：" + folder.string() + ".zip");
    EXPECT_EQ(PythonListing(folder.string() + ".zip"), "");
    EXPECT_TRUE(std::filesystem::exists(folder.string() + ".zip"));
}

TEST_F(PackingUiTest, AFailureIsShownAndTheWindowGoesOn) {
    Start();
    const auto missing = dir.path() / "gone";
    Pack(missing);
    ASSERT_EQ(prompter.errors.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(missing.string() + ".zip"));

    prompter.folders.push_back(QStringLiteral("/"));
    QTest::mouseClick(Main().Button10, Qt::LeftButton);
    EXPECT_EQ(prompter.errors.size(), 2u);
    EXPECT_TRUE(Main().Button10->isEnabled());
}

}  // namespace
}  // namespace zavu::testing
