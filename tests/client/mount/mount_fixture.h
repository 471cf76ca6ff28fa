// End-to-end fixture: a real request server with one student on loopback,
// and both drives of that student's login mounted through the mount step in
// a temporary home. Every mount is removed when the test ends, also when it
// fails (the session unmounts; anything left is detached lazily).
//
// Programs run through Sh() with the temporary home and XDG folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "client/console/core/mount_session.h"
#include "client/mount/fuse_drive.h"
#include "client/mount/mount_point.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {

namespace fs = std::filesystem;

inline constexpr char kGroup[] = "class1";
inline constexpr char kStudent[] = "alice";
inline constexpr char kPassword[] = "secret pw";

struct ShResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

// Whether a folder is a mount point now.
inline bool IsMounted(const fs::path& folder) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return FindMount(ParseMountInfo(text.str()), MountTablePath(folder)).has_value();
}

// Every file (its bytes) and folder ("<dir>") below `root`.
inline std::map<std::string, std::string> Tree(const fs::path& root, bool skipGit = false) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (skipGit && rel.rfind(".git", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        tree[rel] = it->is_directory() ? "<dir>" : zavu::testing::ReadFile(it->path());
    }
    return tree;
}

class MountFixture : public ::testing::Test {
  protected:
    MountFixture() : server_(MakeServerOptions()) {
        server_.AddStudent(kGroup, kStudent, kPassword);
        home_ = tmp_.path() / "home";
        fs::create_directories(home_);
    }

    ~MountFixture() override {
        session_.reset();
        // A mount that survived a failure must not outlive the test.
        for (const fs::path& folder : {own_, resources_}) {
            if (!folder.empty() && IsMounted(folder)) DetachMount(MountTablePath(folder).string());
        }
    }

    static TestServerOptions MakeServerOptions() {
        TestServerOptions options;
        options.withStore = true;
        return options;
    }

    MountSessionOptions Options() const {
        MountSessionOptions options;
        ConnectionSettings::Values values;
        values.host = "127.0.0.1";
        // Another port puts something between the drives and the server.
        values.port = viaPort_ != 0 ? viaPort_ : server_.port();
        values.timeOutMs = 3000;
        options.settings = std::make_shared<ConnectionSettings>(values);
        // As the login flow does after its LOGIN.
        options.session = std::make_shared<ServerSession>(options.settings);
        options.session->Remember({kGroup, kStudent, kPassword});
        options.home = home_;
        options.cacheDir = tmp_.path() / "cache" / "zavudisk" / "Cache";
        options.unsentDir = tmp_.path() / "data" / "zavudisk" / "unsent";
        if (retryEvery_.count() > 0) options.retryEvery = retryEvery_;
        return options;
    }

    // Logs in and mounts both drives; the test fails when either does not.
    void Mount() {
        auto lines = server_.Login(kGroup, kStudent, kPassword);
        ASSERT_TRUE(lines.has_value());
        auto reply = ParseLoginReply(*lines);
        ASSERT_TRUE(reply.has_value());
        session_ = std::make_unique<MountSession>(*reply, Options());
        own_ = session_->Own().mountPoint;
        resources_ = session_->Resources().mountPoint;
        ASSERT_EQ(session_->Error(), "");
        ASSERT_TRUE(session_->Own().mounted) << session_->Own().error;
        ASSERT_TRUE(session_->Resources().mounted) << session_->Resources().error;
    }

    std::vector<fs::path> Unmount() {
        std::vector<fs::path> unsent;
        if (session_) unsent = session_->Shutdown();
        session_.reset();
        return unsent;
    }

    // The student's folder and the resources folder on the server's disk.
    fs::path ServerOwn() const { return server_.LocalStudentFolder(kGroup, kStudent); }
    fs::path ServerResources() const { return server_.publicPath(); }

    // Runs a shell script in `cwd` (the own disk by default) with the
    // temporary home; stdout and stderr are returned together.
    ShResult Sh(const std::string& script, const fs::path& cwd = {}) const {
        fs::path dir = cwd.empty() ? own_ : cwd;
        std::string command = "cd '" + dir.string() + "' && env HOME='" + home_.string() +
                              "' XDG_CONFIG_HOME='" + (tmp_.path() / "config").string() +
                              "' XDG_CACHE_HOME='" + (tmp_.path() / "xcache").string() +
                              "' XDG_DATA_HOME='" + (tmp_.path() / "xdata").string() +
                              "' LC_ALL=C.UTF-8 sh -c '" + Quote(script) + "' 2>&1";
        ShResult result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Runs a Python script as Sh does.
    ShResult Python(const std::string& script) const {
        return Sh("python3 -c '" + Quote(script) + "'");
    }

    // `text` inside a single-quoted shell word.
    static std::string Quote(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out;
    }

    static std::string Slurp(const fs::path& file) { return zavu::testing::ReadFile(file); }
    static void Put(const fs::path& file, const std::string& text) {
        zavu::testing::WriteFile(file, text);
    }

    zavu::testing::TempDir tmp_;
    TestServer server_;
    fs::path home_;
    std::unique_ptr<MountSession> session_;
    fs::path own_, resources_;
    std::uint16_t viaPort_ = 0;                // the drives' server port when not the server's own
    std::chrono::milliseconds retryEvery_{0};  // the session's default when 0
};

}  // namespace zavu::test
