// TTestServer: a real TZavuServer on a free loopback port (127.0.0.1, port
// 0) with a temporary folder holding the student root ("students") and the
// class-resources folder ("public"), its own log, and helpers to make
// student folders, fill a peer's login and read or write local files.
// Everything is removed by the destructor, which stops the server first.
//
// Use from one test thread; the server itself serves any number of
// connections at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/sys_strings.h"
#include "server/net/zavu_server.h"

namespace zavu::test {

struct TTestServerOptions {
    int codePage = 936;
    int studentList = 1;  // ULIST switch
    int classList = 1;    // GLIST switch
};

class TTestServer {
  public:
    explicit TTestServer(TTestServerOptions options = {});
    ~TTestServer();
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    std::uint16_t port() const { return server_->Port(); }
    TZavuServer& server() { return *server_; }
    TSysStringS& log() { return log_; }

    const std::string& dir() const { return dir_; }
    // The RootPath and PublicPath settings: local absolute folders.
    const std::string& rootPath() const { return root_; }
    const std::string& publicPath() const { return public_; }

    // The student's folder as the LOGIN reply names it: RootPath\group\id.
    std::string StudentFolder(const std::string& group, const std::string& id) const;
    // The same folder as a local path; MakeStudentFolder also creates it.
    std::string LocalStudentFolder(const std::string& group, const std::string& id) const;
    std::string MakeStudentFolder(const std::string& group, const std::string& id);
    // Fills the peer's user record as a successful LOGIN does.
    void SetLogin(const std::string& peer, const std::string& group, const std::string& id);

    // Local file helpers (parents created by WriteFile).
    static void WriteFile(const std::string& path, const std::string& content);
    static std::optional<std::string> ReadFile(const std::string& path);

  private:
    std::string dir_, root_, public_;
    TSysStringS log_;
    std::unique_ptr<TZavuServer> server_;
};

}  // namespace zavu::test
