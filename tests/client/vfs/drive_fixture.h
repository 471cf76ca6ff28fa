// A file system over the real request server on loopback with both disks
// (the student's folder and the class resources) behind two Drives, and
// helpers that read and write the server's files directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "client/vfs/drive.h"
#include "support/file_server_for.h"
#include "support/server_fixture.h"
#include "vfs_test_util.h"

namespace zavu::test {

class DriveTest : public ::testing::Test {
  protected:
    // `options`: a store, for what the server keeps there (versions, quotas).
    explicit DriveTest(TestServerOptions options = {}) : server_(std::move(options)) {
        student_ = server_.MakeStudentFolder("A1", "s1");
        server_.SetLogin("127.0.0.1", "A1", "s1");
        settings_ = std::make_shared<ConnectionSettings>(
            ConnectionSettings::Values{"127.0.0.1", server_.port(), 3000, 936});
    }

    // Makes the file system; the server's files present now are listed.
    void Start() {
        fs_ = std::make_unique<TFileSystem>(
            server_.StudentFolder("A1", "s1"), server_.publicPath(),
            FileSystemOptions{cache_.path(), unsent_.path() / "unsent", settings_,
                              FileServerFor(settings_)});
        own_ = std::make_unique<Drive>(*fs_, 0);
        res_ = std::make_unique<Drive>(*fs_, 1);
    }

    std::string Local(const std::string& rel) const { return student_ + "/" + rel; }
    void Put(const std::string& rel, const std::string& content) {
        TestServer::WriteFile(Local(rel), content);
    }
    void PutPublic(const std::string& rel, const std::string& content) {
        TestServer::WriteFile(server_.publicPath() + "/" + rel, content);
    }
    std::optional<std::string> Get(const std::string& rel) const {
        return TestServer::ReadFile(Local(rel));
    }
    // Command lines the server received so far.
    std::size_t Commands() { return server_.log().Lines().size(); }
    // Command lines of that word the server received so far.
    int Count(const std::string& word) {
        int n = 0;
        for (const auto& line : server_.log().Lines()) n += line.rfind(word + " ", 0) == 0;
        return n;
    }

    // The whole content through a fresh open, or nullopt.
    std::optional<std::string> ReadAll(Drive& drive, const std::string& path) {
        OpenResult o = drive.Open(path, OPEN_EXISTING);
        if (o.error != 0) return std::nullopt;
        std::string data;
        char buf[65536];
        for (std::int64_t n; (n = drive.ReadAt(o.handle, buf, sizeof buf,
                                               static_cast<std::int64_t>(data.size()))) > 0;) {
            data.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(drive.Release(o.handle), 0) << path;
        return data;
    }
    // Creates (or empties) and writes a file, then closes it.
    int WriteAll(Drive& drive, const std::string& path, const std::string& text) {
        OpenResult o = drive.Open(path, CREATE_ALWAYS);
        if (o.error != 0) return o.error;
        std::int64_t n = drive.WriteAt(o.handle, text.data(), text.size(), 0);
        int closed = drive.Release(o.handle);
        return n < 0 ? static_cast<int>(n) : closed;
    }

    TestServer server_;
    std::string student_;
    std::shared_ptr<ConnectionSettings> settings_;
    TempDir cache_;
    TempDir unsent_;
    std::unique_ptr<TFileSystem> fs_;
    std::unique_ptr<Drive> own_;
    std::unique_ptr<Drive> res_;
};

}  // namespace zavu::test
