// TestServer: a real TZavuServer on a free loopback port (127.0.0.1 unless
// told otherwise, port 0) with a temporary folder holding the student root ("students") and the
// class-resources folder ("public"), its own log, and helpers to make
// student folders, fill a peer's login and read or write local files.
// With `withStore` it also opens a real store on a new database file in that
// folder (cheapest password hashing; time table paused unless asked, so
// every class is admitted) and can log students in over TCP.
// Everything is removed by the destructor, which stops the server first.
//
// Use from one test thread; the server itself serves any number of
// connections at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/sys_strings.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/zavu_server.h"

namespace zavu::test {

struct TestServerOptions {
    int codePage = 936;
    int studentList = 1;  // ULIST switch
    int classList = 1;    // GLIST switch
    bool withStore = false;
    bool pauseTimeTable = true;             // with a store: admit every class
    std::string bindAddress = "127.0.0.1";  // another 127.0.0.x plays a second server
    std::uint16_t port = 0;                 // 0: a free port; a second server may share one
    std::shared_ptr<const Clock> clock;     // with a store: its clock (the machine's when empty)
    std::string parent;  // where the server's folder is made (the temporary folder when empty)
};

// A server with a store on the test's clock; the time table is in force
// unless `pauseTimeTable`.
inline TestServerOptions StoreOptions(std::shared_ptr<const Clock> clock,
                                      bool pauseTimeTable = false) {
    TestServerOptions options;
    options.withStore = true;
    options.pauseTimeTable = pauseTimeTable;
    options.clock = std::move(clock);
    return options;
}

class TestServer {
  public:
    explicit TestServer(TestServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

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
    // Forgets the peer's login, as a server restarted without the saved
    // logins (or one that never keeps them) does.
    void ForgetLogin(const std::string& peer);

    // The store (withStore only) and its database file.
    TZavuDiskDb& store() { return *store_; }
    const std::string& dbFile() const { return dbFile_; }
    // Adds the class when missing and a student whose login id is `name`
    // with that password; makes the student's folder.
    void AddStudent(const std::string& group, const std::string& name, const std::string& password);
    // Sends LOGIN from `source`; the reply's lines (empty on failure,
    // nullopt when the connection closed without a reply).
    std::optional<std::vector<std::string>> Login(const std::string& group, const std::string& id,
                                                  const std::string& password,
                                                  const std::string& source = {});
    // A line-list reply of one command; nullopt without a reply.
    std::optional<std::vector<std::string>> Lines(const std::string& line,
                                                  const std::string& source = {});

    // Local file helpers (parents created by WriteFile).
    static void WriteFile(const std::string& path, const std::string& content);
    static std::optional<std::string> ReadFile(const std::string& path);

  private:
    TestServerOptions options_;
    std::string dir_, root_, public_, dbFile_;
    TSysStringS log_;
    std::unique_ptr<TZavuDiskDb> store_;  // outlives the server
    std::unique_ptr<TZavuServer> server_;
};

}  // namespace zavu::test
