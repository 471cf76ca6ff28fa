// A restart of the server (a teacher machine that rebooted) keeps the
// logins of the day: the clients' uploads that waited for the server are
// then accepted, not silently refused. Logins older than a school day are
// not brought back.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "server/db/password_hash.h"
#include "server/db/zavu_disk_db.h"
#include "server/net/zavu_server.h"
#include "tests/support/temp_dir.h"

namespace zavu::test {
namespace {

TEST(ServerRestart, KeepsTheLoginsOfTheDay) {
    zavu::testing::TempDir dir;
    ZavuDiskDbOptions options;
    options.passwordCost = PasswordCost::Minimal();
    const std::string db = dir.File("zavuDisk.db");
    const std::int64_t now = std::time(nullptr);
    const std::int64_t age = TZavuServer::kSavedLoginAge.count();
    {
        auto store = TZavuDiskDb::OpenOrCreate(db, options);
        store->SaveLogin({"127.0.0.2", "c1", "s1", "/srv\\c1\\s1", now});
        store->SaveLogin({"127.0.0.3", "c1", "s2", "/srv\\c1\\s2", now - age - 60});
        // A later login from one address replaces its earlier one.
        store->SaveLogin({"127.0.0.4", "c1", "s3", "/srv\\c1\\s3", now - 60});
        store->SaveLogin({"127.0.0.4", "c2", "s4", "/srv\\c2\\s4", now});
        store->SetLastAlive(now);  // the server stopped a moment ago
    }
    auto store = TZavuDiskDb::OpenOrCreate(db, options);
    TSysStringS log;
    TZavuServer server(log);
    server.SetStore(store.get());
    struct Case {
        const char* ip;
        const char* rootPath;  // empty: no login
    } cases[] = {
        {"127.0.0.2", "/srv\\c1\\s1"},
        {"127.0.0.3", ""},
        {"127.0.0.4", "/srv\\c2\\s4"},
        {"127.0.0.5", ""},
    };
    for (const auto& c : cases) {
        TZavuUser* user = server.UserDic().Get(c.ip);
        std::string root = user ? server.LoginOf(*user).FRootPath : "";
        EXPECT_EQ(root, c.rootPath) << c.ip;
    }
}

}  // namespace
}  // namespace zavu::test
