// A real request server on loopback with a small store, and the loopback
// address already logged in as student s1 of class A1, so file commands
// reach <root>/A1/s1 without going through the time table.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"
#include "server/net/zavu_server.h"

namespace zavu::testing {

class LiveServer {
  public:
    explicit LiveServer(const std::vector<std::string>& groups = {"A1"},
                        const std::string& address = "127.0.0.1")
        : address_(address) {
        static std::atomic<int> serial{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("zavu_client_net_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "root" / "A1" / "s1");
        std::filesystem::create_directories(dir_ / "pub");
        const std::string db = (dir_ / "zavuDisk.db").string();
        TZavuDiskDb::CreateDatabase(db);
        TZavuDiskDbOptions options;
        options.passwordCost = TPasswordCost::Minimal();
        store_ = std::make_unique<TZavuDiskDb>(db, options);
        for (const auto& g : groups) store_->AddGroup(g);
        std::vector<std::string> names{"s1", "s2"};
        store_->AddUser(names, "A1", Root());

        TServerSettings settings;
        settings.RootPath = Root();
        settings.PublicPath = (dir_ / "pub").string();
        settings.GroupList = 1;
        settings.UserList = 1;
        server_.SetSettings(settings);
        server_.SetStore(store_.get());
        server_.Start(0, address_);

        auto* user = server_.UserDic().Add(address_, std::make_unique<TZavuUser>(address_));
        auto lock = server_.UserDic().Lock();
        user->FGroup = "A1";
        user->FName = "s1";
        user->FRootPath = Root() + "\\A1\\s1";
    }
    ~LiveServer() {
        server_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    int Port() const { return server_.Port(); }
    const std::string& Address() const { return address_; }
    std::string Root() const { return (dir_ / "root").string(); }
    // The student's own folder on the server's disk.
    std::filesystem::path Home() const { return dir_ / "root" / "A1" / "s1"; }
    // A name directly under the student's disk root, as the client sends it.
    std::string Wire(const std::string& name) const { return Root() + "\\A1\\s1\\\\" + name; }

    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(Home() / name, std::ios::binary) << content;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Home() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

  private:
    std::string address_;
    std::filesystem::path dir_;
    std::unique_ptr<TZavuDiskDb> store_;  // outlives server_
    TZavuServer server_;
};

}  // namespace zavu::testing
