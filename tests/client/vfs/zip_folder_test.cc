// Archives read as folders, without a server: entry names, the subtree that
// one pass over an archive's directory builds, archives whose directory is
// damaged, and extraction of damaged and hostile entries. Archives are
// written by libzip and by Python's zipfile.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/vfs/status.h"
#include "client/vfs/zip_entry_name.h"
#include "client/vfs/zip_file_info.h"
#include "common/text.h"
#include "support/file_server_for.h"
#include "vfs_test_util.h"
#include "zip_test_util.h"

namespace zavu {
namespace {

using test::WritePythonZip;
using test::WriteZip;
using test::ZipMember;

const std::string kText = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "0123456789";
    return text;
}();

// "name:size" for a file, "name/{...}" for a folder and its entries, "name/"
// for a folder without a child list, in list order.
std::string Describe(const TFileInfo& list) REQUIRES(gTreeLock) {
    std::string out;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const TFileInfo& e = *list.Items(i);
        if (!out.empty()) out += ' ';
        out += e.FileName();
        if (!e.IsDir()) {
            out += ':' + std::to_string(e.Size());
        } else {
            out += '/';
            if (e.Child() != nullptr) out += '{' + Describe(*e.Child()) + '}';
        }
    }
    return out;
}

void ForEachNode(const TFileInfo& list, const std::function<void(const TFileInfo&)>& visit)
    REQUIRES(gTreeLock) {
    for (std::size_t i = 0; i < list.Count(); ++i) {
        visit(*list.Items(i));
        if (list.Items(i)->Child() != nullptr) ForEachNode(*list.Items(i)->Child(), visit);
    }
}

class ZipFolderTest : public ::testing::Test {
  protected:
    ZipFolderTest()
        : settings_(std::make_shared<ConnectionSettings>(
              ConnectionSettings::Values{"127.0.0.1", test::DeadPort(), 500, 936})),
          context_(dir_.path() / "cache", settings_, test::FileServerFor(settings_)) {
        std::filesystem::create_directories(dir_.path() / "cache");
    }

    std::filesystem::path File(const std::string& name) const { return dir_.path() / name; }
    std::unique_ptr<TZipFileInfo> Open(const std::filesystem::path& file, int codePage = 936)
        REQUIRES(gTreeLock) {
        return OpenArchiveFolder(context_, "/srv/s1\\\\a.zip", file, CodePage(codePage));
    }

    test::TempDir dir_;
    std::shared_ptr<ConnectionSettings> settings_;
    VfsContext context_;
};

TEST(ZipEntryNameTest, Decoding) {
    const std::string gbk = "\xBA\xBA\xD7\xD6.txt";  // 汉字.txt
    struct Case {
        std::string stored;
        bool utf8Flag;
        std::optional<std::string> shown;
    } cases[] = {
        {"plain/a.txt", false, "plain/a.txt"},
        {"plain/a.txt", true, "plain/a.txt"},
        {"中文.txt", true, "中文.txt"},
        {gbk, false, "汉字.txt"},
        {gbk, true, std::nullopt},          // marked UTF-8 but is not
        {"\xFF.txt", false, std::nullopt},  // neither GBK nor UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeEntryName(c.stored, c.utf8Flag, CodePage(936)), c.shown) << c.stored;
    }
    // Unmarked UTF-8 is read in the code page when it can be, else as UTF-8
    // (0x81 has no character in code page 1252).
    EXPECT_EQ(DecodeEntryName("é.txt", false, CodePage(1252)), "Ã©.txt");
    EXPECT_EQ(DecodeEntryName("ā.txt", false, CodePage(1252)), "ā.txt");
}

TEST(ZipEntryNameTest, PathsStayInsideTheFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {"docs/a.txt", "docs\\a.txt"},
        {"docs\\a.txt", "docs\\a.txt"},
        {"docs/", "docs\\"},
        {"/abs.txt", "\\abs.txt"},  // adds nothing, as a name beginning with "\"
        {"../evil.txt", "evil.txt"},
        {"a/../../b.txt", "a\\b.txt"},
        {"./a/./b", "a\\b"},
        {"..", ""},
        {"..\\..\\x", "x"},
        {"a..b/c..", "a..b\\c.."},
        {"C:/win.txt", std::nullopt},
        {"c:x.txt", std::nullopt},
        {"C:\\x", std::nullopt},
        {"1:x", "1:x"},
        {std::string(4097, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ArchivePath(c.name), c.path) << c.name;
}

// Components of a path, split at "\".
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        parts.push_back(path.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

TEST(ZipEntryNameTest, DeepPathsAndLongNamesStayReachable) {
    std::string deep, deepFolder;
    for (int i = 0; i < 2000; ++i) deep += std::string(1, static_cast<char>('a' + i % 26)) + "/";
    deepFolder = deep;
    deep += "f.txt";
    // The first 63 folders stay; the rest of the path is the last name.
    auto parts = Components(*ArchivePath(deep));
    ASSERT_EQ(parts.size(), 64u);
    EXPECT_EQ(parts[62], "k");  // the 63rd letter
    EXPECT_TRUE(parts[63].starts_with("l\u2215m\u2215n")) << parts[63];
    auto folderParts = Components(*ArchivePath(deepFolder));
    ASSERT_EQ(folderParts.size(), 65u);  // a folder's entry ends in an empty name
    EXPECT_EQ(folderParts.back(), "");
    EXPECT_NE(folderParts[63], parts[63]);

    // Exactly 64 levels are kept as they are.
    std::string sixtyFour;
    for (int i = 0; i < 63; ++i) sixtyFour += "f/";
    EXPECT_EQ(Components(*ArchivePath(sixtyFour + "x")).back(), "x");

    // A name longer than the mount allows is cut, on a character boundary,
    // and two such names that share their start stay two names.
    const std::string longA = std::string(300, 'a'), longB = std::string(300, 'a') + "b";
    const std::string wide = std::string(1, 'x') + [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "\u4e2d";  // 3 bytes each
        return s;
    }();
    for (const std::string& name : {longA, longB, wide}) {
        auto fitted = *ArchivePath("dir/" + name);
        auto last = Components(fitted).back();
        EXPECT_LE(last.size(), 255u) << name;
        EXPECT_TRUE(IsValidUtf8(last)) << name;
        EXPECT_EQ(Components(fitted)[0], "dir");
    }
    EXPECT_NE(*ArchivePath(longA), *ArchivePath(longB));
    EXPECT_EQ(*ArchivePath(std::string(255, 'n')), std::string(255, 'n'));
}

TEST_F(ZipFolderTest, BothWritersBuildTheSameTree) {
    MutexLock lock(context_.TreeLock());
    struct Case {
        const char* kind;  // zip_fixtures.py
        std::vector<ZipMember> members;
        const char* tree;
    } cases[] = {
        {"docs",
         {{"docs/a.txt", "alpha"}, {"docs/b.txt", "bravo!!", false, 0, true}},
         "docs/{a.txt:5 b.txt:7}"},
        {"folder-first",
         {{"docs/", "", true}, {"docs/a.txt", "alpha"}, {"docs/b.txt", "bravo!!"}},
         "docs/{a.txt:5 b.txt:7}"},
        {"folder-last",
         {{"docs/a.txt", "alpha"}, {"docs/b.txt", "bravo!!"}, {"docs/", "", true}},
         "docs/{a.txt:5 b.txt:7}"},
    };
    for (const auto& c : cases) {
        auto libzip = File(std::string(c.kind) + "-libzip.zip");
        auto python = File(std::string(c.kind) + "-python.zip");
        ASSERT_TRUE(WriteZip(libzip, c.members)) << c.kind;
        ASSERT_TRUE(WritePythonZip(c.kind, python)) << c.kind;
        for (const auto& file : {libzip, python}) {
            auto top = Open(file);
            EXPECT_EQ(Describe(*top), c.tree) << file;
            TFileInfo* docs = top->ThisFindFile("DOCS", NameMatch::kExactElseFolded);
            ASSERT_NE(docs, nullptr) << file;
            EXPECT_EQ(docs->FileAttributes(), wire::FILE_ATTRIBUTE_DIRECTORY);
            EXPECT_EQ(docs->Size(), 0);
            TFileInfo* a = docs->Child()->ThisFindFile("a.txt");
            EXPECT_EQ(a->FileAttributes(), wire::FILE_ATTRIBUTE_NORMAL);
            EXPECT_EQ(a->FullName(), "/srv/s1\\\\a.zip\\docs\\a.txt");
            EXPECT_NE(a->Handle(), docs->Handle());
        }
    }
}

TEST_F(ZipFolderTest, OddNames) {
    MutexLock lock(context_.TreeLock());
    // Python: absolute, twice the same path (the first stands: a name finds
    // one entry), empty, "\" separators, an archive inside.
    ASSERT_TRUE(WritePythonZip("odd-names", File("odd.zip")));
    EXPECT_EQ(Describe(*Open(File("odd.zip"))),
              "twice.txt:5 empty.txt:0 win/{path/{c.txt:9}} inner.zip/");
    // libzip: "/" and "\" into one folder, a folder spelled otherwise is
    // another; a file entry takes nothing below it.
    ASSERT_TRUE(WriteZip(File("mixed.zip"), {{"/abs.txt", "a"},
                                             {"mixed/x.txt", "x"},
                                             {"mixed\\y.txt", "yy"},
                                             {"Mixed/Z.txt", "zzz"},
                                             {"file", "f"},
                                             {"file/below.txt", "b"},
                                             {"deep//gap.txt", "g"}}));
    EXPECT_EQ(Describe(*Open(File("mixed.zip"))),
              "mixed/{x.txt:1 y.txt:2} Mixed/{Z.txt:3} file:1 deep/{}");
}

TEST_F(ZipFolderTest, ArchiveInsideShowsAsAFolderWithoutEntries) {
    MutexLock lock(context_.TreeLock());
    ASSERT_TRUE(WriteZip(File("inner.zip"), {{"a.txt", "a"}}));
    std::string inner = testing::ReadFile(File("inner.zip"));
    ASSERT_TRUE(WriteZip(File("outer.zip"), {{"sub/inner.ZIP", inner}, {"sub/inner.ZIP/x", "x"}}));
    auto top = Open(File("outer.zip"));
    EXPECT_EQ(Describe(*top), "sub/{inner.ZIP/}");
    TFileInfo* node = top->Items(0)->Child()->Items(0);
    EXPECT_TRUE(node->IsDir());
    EXPECT_TRUE(node->InnerArchive());
    EXPECT_FALSE(top->Items(0)->InnerArchive());  // "sub", a folder of the archive
    EXPECT_EQ(node->FileAttributes(), wire::FILE_ATTRIBUTE_DIRECTORY);
    TFileInfo* child = node->GetChild();  // never asks the server
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Count(), 0u);
    EXPECT_EQ(child->CreateDirectoryW("new").code(), ERROR_WRITE_PROTECT);
}

TEST_F(ZipFolderTest, NamesInTheCodePageOrMarkedUtf8) {
    MutexLock lock(context_.TreeLock());
    const std::string gbk = "\xBA\xBA\xD7\xD6.txt";  // 汉字.txt
    ASSERT_TRUE(WriteZip(File("names.zip"), {{"中文/a.txt", "utf8", false, ZIP_FL_ENC_UTF_8},
                                             {gbk, "gbk", false, ZIP_FL_ENC_CP437}}));
    ASSERT_TRUE(WritePythonZip("gbk", File("names-python.zip")));
    for (const auto& file : {File("names.zip"), File("names-python.zip")}) {
        EXPECT_EQ(Describe(*Open(file)), "中文/{a.txt:4} 汉字.txt:3") << file;
    }
    // The same bytes read in another code page (Big5) give other names.
    EXPECT_EQ(Describe(*Open(File("names.zip"), 950)).find("汉字"), std::string::npos);
}

TEST_F(ZipFolderTest, HostileNamesNameNothingOutsideTheFolder) {
    MutexLock lock(context_.TreeLock());
    ASSERT_TRUE(WritePythonZip("hostile-names", File("hostile.zip")));
    auto top = Open(File("hostile.zip"));
    EXPECT_EQ(Describe(*top), "evil.txt:1 a/{b.txt:1} dot.txt:1 ok.txt:2");
    ForEachNode(*top, [](const TFileInfo& node) REQUIRES(gTreeLock) {
        EXPECT_NE(node.FileName(), "..");
        EXPECT_NE(node.FileName(), ".");
        EXPECT_EQ(node.FileName().find(':'), std::string::npos) << node.FileName();
    });
}

TEST_F(ZipFolderTest, DeepNamesBuildNoDeeperThanSixtyFourLevels) {
    MutexLock lock(context_.TreeLock());
    std::string deep, tooDeep;
    for (int i = 0; i < 2000; ++i) deep += "d/";
    for (int i = 0; i < 2100; ++i) tooDeep += "t/";
    ASSERT_TRUE(WriteZip(File("deep.zip"), {{deep + "x", "x"}, {tooDeep + "y", "y"}}));
    auto top = Open(File("deep.zip"));
    ASSERT_EQ(top->Count(), 1u);
    int depth = 0;
    for (const TFileInfo* list = top.get(); list != nullptr && list->Count() > 0;
         list = list->Items(0)->Child()) {
        ++depth;
    }
    EXPECT_EQ(depth, 64);  // the 64th level holds the rest of the path in one name
    top.reset();           // freeing 2000 levels does not exhaust the stack either
}

TEST_F(ZipFolderTest, DamagedDirectoryShowsTheEntriesBeforeTheDamage) {
    MutexLock lock(context_.TreeLock());
    // libzip archives, cut inside the third entry's data, inside the
    // directory, or with a damaged directory entry.
    ASSERT_TRUE(
        WriteZip(File("sound.zip"),
                 {{"one.txt", kText}, {"two.txt", kText, false, 0, true}, {"three.txt", kText}}));
    const std::string sound = testing::ReadFile(File("sound.zip"));
    const std::size_t directory = sound.find(std::string("PK\x01\x02", 4));
    const std::size_t third = sound.rfind(std::string("PK\x03\x04", 4), directory);
    const std::size_t thirdCentral = sound.rfind(std::string("PK\x01\x02", 4));
    std::string damaged = sound;
    damaged[thirdCentral + 28] = '\xFF';  // a name length past the directory's end
    testing::WriteFile(File("cut-data.zip"), sound.substr(0, third + 40));
    testing::WriteFile(File("cut-directory.zip"), sound.substr(0, directory + 10));
    testing::WriteFile(File("bad-directory.zip"), damaged);
    ASSERT_TRUE(WritePythonZip("truncated", File("cut-python.zip")));
    ASSERT_TRUE(WritePythonZip("truncated-descriptors", File("cut-descriptors.zip")));
    ASSERT_TRUE(WritePythonZip("bad-utf8", File("bad-utf8.zip")));

    struct Case {
        const char* file;
        const char* tree;
    } cases[] = {
        {"cut-data.zip", "one.txt:10000 two.txt:10000"},
        {"cut-directory.zip", "one.txt:10000 two.txt:10000 three.txt:10000"},
        {"bad-directory.zip", "one.txt:10000 two.txt:10000 three.txt:10000"},
        {"cut-python.zip", "one.txt:10000 two.txt:10000"},
        {"cut-descriptors.zip", "one.txt:10000 two.txt:10000"},
        {"bad-utf8.zip", "ok.txt:2"},  // the unreadable name alone is left out
    };
    for (const auto& c : cases) {
        auto top = Open(File(c.file));
        EXPECT_EQ(Describe(*top), c.tree) << c.file;
        ASSERT_NE(top->ZipFile(), nullptr) << c.file;
        EXPECT_TRUE(top->ZipFile()->Recovered()) << c.file;
        for (std::size_t i = 0; i < top->Count(); ++i) {
            const auto* entry = static_cast<const TZipFileInfo*>(top->Items(i));
            MemoryStream out;
            EXPECT_EQ(top->ZipFile()->Extract(static_cast<std::uint64_t>(entry->ZipIndex()),
                                              static_cast<std::uint64_t>(entry->Size()), out),
                      ZipArchive::Extracted::kOk)
                << c.file << " " << entry->FileName();
            EXPECT_EQ(out.Data(), entry->Size() == 2 ? "ok" : kText)
                << c.file << " " << entry->FileName();
        }
    }
    EXPECT_FALSE(Open(File("sound.zip"))->ZipFile()->Recovered());
}

TEST_F(ZipFolderTest, NoArchiveGivesAnEmptyFolder) {
    MutexLock lock(context_.TreeLock());
    ASSERT_TRUE(WritePythonZip("not-zip", File("text.zip")));
    testing::WriteFile(File("empty.zip"), "");
    testing::WriteFile(File("header-only.zip"), std::string("PK\x03\x04", 4) + "garbage");
    for (const char* name : {"text.zip", "empty.zip", "header-only.zip", "missing.zip"}) {
        auto top = Open(File(name));
        ASSERT_NE(top, nullptr) << name;
        EXPECT_EQ(top->Count(), 0u) << name;
        EXPECT_EQ(top->ZipFile(), nullptr) << name;
    }
}

TEST_F(ZipFolderTest, ExtractionNeverWritesMoreThanTheEntrySize) {
    MutexLock lock(context_.TreeLock());
    // Python archive: 0 fails its CRC, 1 has an unsupported method, 2 is a
    // bomb (1000 bytes declared, 8 MiB inside), 3 declares an absurd size.
    ASSERT_TRUE(WritePythonZip("damaged", File("damaged.zip")));
    auto top = Open(File("damaged.zip"));
    EXPECT_EQ(Describe(*top),
              "crc.txt:10000 method.txt:10000 bomb.bin:1000 absurd.txt:4294967280 good.txt:10000");
    struct Case {
        std::uint64_t index;
        ZipArchive::Extracted result;
        std::int64_t atMost;
    } cases[] = {
        {0, ZipArchive::Extracted::kDamaged, 10000}, {1, ZipArchive::Extracted::kDamaged, 0},
        {2, ZipArchive::Extracted::kDamaged, 1000},  {3, ZipArchive::Extracted::kDamaged, 10000},
        {4, ZipArchive::Extracted::kOk, 10000},
    };
    for (const auto& c : cases) {
        const TFileInfo& entry = *top->Items(c.index);
        MemoryStream out;
        EXPECT_EQ(top->ZipFile()->Extract(c.index, static_cast<std::uint64_t>(entry.Size()), out),
                  c.result)
            << entry.FileName();
        EXPECT_LE(out.Size(), c.atMost) << entry.FileName();
    }
}

}  // namespace
}  // namespace zavu
