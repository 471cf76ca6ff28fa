// The shared test server with a store, classes `groups`, students s1 and s2
// of class A1, and the server's own address already logged in as A1/s1, so
// file commands reach <root>/A1/s1 without going through the time table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/server_fixture.h"

namespace zavu::testing {

class LiveServer {
  public:
    explicit LiveServer(const std::vector<std::string>& groups = {"A1"},
                        const std::string& address = "127.0.0.1")
        : address_(address), server_(Options(address)) {
        for (const auto& g : groups) server_.store().AddGroup(g);
        std::vector<std::string> names{"s1", "s2"};
        server_.store().AddUser(names, "A1", Root());
        server_.MakeStudentFolder("A1", "s1");
        server_.SetLogin(address_, "A1", "s1");
    }

    int Port() const { return server_.port(); }
    const std::string& Address() const { return address_; }
    std::string Root() const { return server_.rootPath(); }
    // The student's own folder on the server's disk.
    std::filesystem::path Home() const { return server_.LocalStudentFolder("A1", "s1"); }
    // A name directly under the student's disk root, as the client sends it.
    std::string Wire(const std::string& name) const {
        return server_.StudentFolder("A1", "s1") + "\\\\" + name;
    }

    void WriteFile(const std::string& name, const std::string& content) const {
        test::TestServer::WriteFile((Home() / name).string(), content);
    }
    std::string ReadFile(const std::string& name) const {
        return test::TestServer::ReadFile((Home() / name).string()).value_or("");
    }

  private:
    static test::TestServerOptions Options(const std::string& address) {
        test::TestServerOptions options;
        options.withStore = true;
        options.pauseTimeTable = false;
        options.bindAddress = address;
        return options;
    }

    std::string address_;
    test::TestServer server_;
};

}  // namespace zavu::testing
