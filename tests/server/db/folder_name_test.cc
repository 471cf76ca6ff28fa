/*
 * Checks which names may stand for a single folder: ordinary ones pass, while empty names, dot
 * entries, separators and control characters are refused, by a plain answer from IsValidFolderName
 * and by an exception with a readable message from CheckFolderName.
 */
#include "server/db/folder_name.h"

#include <gtest/gtest.h>

namespace zavu {
namespace {

TEST(FolderName, AcceptsOrdinaryNames) {
    // Only "." and ".." are special as whole names, so "..." and ".hidden" pass.
    for (const char* name : {"7A", "张三", "O'Neil", "a b", "...", ".hidden", "x.", "%s", "-"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsValidFolderName(name));
    }
}

TEST(FolderName, RefusesNamesThatAreNotOneFolder) {
    // The name with a NUL needs its length given, or the string would end at "nul" and be valid.
    // The bytes C2 85 are the UTF-8 form of U+0085, a control character above ASCII.
    for (std::string name :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
          std::string("/"), std::string("a\\b"), std::string("tab\there"), std::string("cr\r"),
          std::string("nul\0x", 5), std::string("del\x7f"), std::string("c1\xc2\x85")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsValidFolderName(name));
        EXPECT_THROW(CheckFolderName(name, "学生姓名"), InvalidNameError);
    }
}

TEST(FolderName, MessageNamesTheKindAndShowsControlCharacters) {
    try {
        CheckFolderName("a\tb", "班级名称");
        FAIL();
    } catch (const InvalidNameError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("班级名称"), std::string::npos);
        // The tab appears as the four visible characters \x09.
        EXPECT_NE(message.find("a\\x09b"), std::string::npos);
    }
}

}  // namespace
}  // namespace zavu
