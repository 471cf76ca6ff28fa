/*
 * Builds a complete server around a fresh temporary folder and drives it both from inside and over
 * TCP. The constructor makes the folders, the server and, if asked, the store, then applies the
 * settings and starts listening; the destructor undoes this in the reverse order. SetLogin and
 * ForgetLogin edit the server's user table directly, while Login and Lines send real commands
 * through the raw client.
 */
#include "tests/support/server_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/wire/line_list.h"
#include "tests/support/raw_client.h"

namespace zavu::test {

namespace fs = std::filesystem;

TestServer::TestServer(TestServerOptions options) : options_(options) {
    std::string pattern =
        ((options.parent.empty() ? fs::temp_directory_path() : fs::path(options.parent)) /
         "zavu-server-XXXXXX")
            .string();
    // mkdtemp writes the chosen name over the X's in place, so dir_ can be taken from `pattern`
    // only afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    root_ = dir_ + "/students";
    public_ = dir_ + "/public";
    fs::create_directories(root_);
    fs::create_directories(public_);
    server_ = std::make_unique<TZavuServer>(log_);
    if (options.withStore) {
        dbFile_ = dir_ + "/zavuDisk.db";
        ZavuDiskDbOptions storeOptions;
        storeOptions.passwordCost = PasswordCost::Minimal();
        storeOptions.clock = options.clock;
        store_ = TZavuDiskDb::OpenOrCreate(dbFile_, storeOptions);
        store_->SetStopTimeTable(options.pauseTimeTable);
        server_->SetStore(store_.get());
    }
    // The names cross over here: GroupList takes studentList and UserList takes classList.
    ServerSettings settings;
    settings.RootPath = root_;
    settings.PublicPath = public_;
    settings.CodePage = options.codePage;
    settings.GroupList = options.studentList;
    settings.UserList = options.classList;
    // Applied before Start, so that no connection is served without this test's folders.
    server_->SetSettings(settings);
    server_->Start(options.port, options.bindAddress);
}

TestServer::~TestServer() {
    // The server holds a plain pointer to the store and must go first. Both are reset by hand
    // because members would otherwise outlive this body, and the folder with the database file is
    // removed in it.
    server_.reset();
    store_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Joined with backslashes after a local root: class C1 and id Tom give root_ followed by \C1\Tom.
// Use LocalStudentFolder to reach the files.
std::string TestServer::StudentFolder(const std::string& group, const std::string& id) const {
    return root_ + "\\" + group + "\\" + id;
}

std::string TestServer::LocalStudentFolder(const std::string& group, const std::string& id) const {
    return root_ + "/" + group + "/" + id;
}

std::string TestServer::MakeStudentFolder(const std::string& group, const std::string& id) {
    std::string path = LocalStudentFolder(group, id);
    fs::create_directories(path);
    return path;
}

// Reuses the peer's record or adds one. The fields are written under the table lock because server
// threads may be using the same record. No folder is created.
void TestServer::SetLogin(const std::string& peer, const std::string& group,
                          const std::string& id) {
    auto& dic = server_->UserDic();
    TZavuUser* user = dic.Get(peer);
    if (!user) user = dic.Add(peer, std::make_unique<TZavuUser>(peer, dic.TableLock()));
    MutexLock lock(user->TableLock());
    user->FGroup = group;
    user->FName = id;
    user->FRootPath = StudentFolder(group, id);
}

// The record stays in the table with its fields emptied; an unknown peer is left alone.
void TestServer::ForgetLogin(const std::string& peer) {
    auto& dic = server_->UserDic();
    TZavuUser* user = dic.Get(peer);
    if (!user) return;
    MutexLock lock(user->TableLock());
    user->FGroup.clear();
    user->FName.clear();
    user->FRootPath.clear();
}

// Needs withStore, since store_ is null otherwise. The class comes before the student and the
// student before the password, as each step builds on the one before.
void TestServer::AddStudent(const std::string& group, const std::string& name,
                            const std::string& password) {
    store_->AddGroup(group);
    std::vector<std::string> names{name};
    store_->AddUser(names, group, root_);
    store_->ChangePSW(group, name, password);
    MakeStudentFolder(group, name);
}

std::optional<std::vector<std::string>> TestServer::Lines(const std::string& line,
                                                          const std::string& source) {
    auto reply = Command(port(), line, source);
    auto data = FrameData(reply);
    // A failed exchange ends here too: Command then returns the 8 bytes "<no end>", whose first
    // four read as a length far above the 4 that follow.
    if (!data) return std::nullopt;
    return wire::DecodeLineList(*data, CodePage(options_.codePage));
}

std::optional<std::vector<std::string>> TestServer::Login(const std::string& group,
                                                          const std::string& id,
                                                          const std::string& password,
                                                          const std::string& source) {
    // Spaces separate the fields, so a space inside a value would shift those after it.
    return Lines("LOGIN " + group + " " + id + " " + password, source);
}

void TestServer::WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::optional<std::string> TestServer::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, an empty one an empty string.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zavu::test
