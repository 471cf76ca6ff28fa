// Shared fixtures for the store tests: a temporary folder, a fake clock and a
// store made on a fresh database file with the cheapest password hashing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "server/db/zavu_disk_db.h"
#include "tests/support/temp_dir.h"

namespace zavu::testing {

class FakeClock : public TClock {
  public:
    TLocalTime Now() const override { return {weekday.load(), msOfDay.load()}; }
    std::uint32_t TickCount() const override { return tick.load(); }

    void Set(int day, int hour, int minute, int second = 0) {
        weekday = day;
        msOfDay = ((hour * 60 + minute) * 60 + second) * 1000;
    }

    std::atomic<int> weekday{2};
    std::atomic<int> msOfDay{0};
    std::atomic<std::uint32_t> tick{0};
};

inline TZavuDiskDbOptions FastOptions(std::shared_ptr<FakeClock> clock) {
    TZavuDiskDbOptions options;
    options.clock = std::move(clock);
    options.passwordCost = TPasswordCost::Minimal();
    return options;
}

// A fresh store on a new database file.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.File("zavuDisk.db");
        TZavuDiskDb::CreateDatabase(path);
        db = std::make_unique<TZavuDiskDb>(path, FastOptions(clock));
    }

    // Raw SQL for arranging rows the store's own operations would refuse.
    void Exec(const std::string& sql) {
        sqlite3* handle = db->Connection().Handle();
        char* err = nullptr;
        int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err);
        ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
    }

    std::string StoredPassword(const std::string& group, const std::string& userId) {
        std::lock_guard lock(db->Lock());
        EXPECT_EQ(db->Select("Users", {{"GroupName", group}, {"UserId", userId}}), 1);
        return db->Query().FieldByName("PassWord").AsString();
    }

    TempDir dir;
    std::string path;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<TZavuDiskDb> db;
};

}  // namespace zavu::testing
