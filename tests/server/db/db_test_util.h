// Shared fixtures for the store tests: a temporary folder, a fake clock and a
// store made on a fresh database file with the cheapest password hashing.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/db/zavu_disk_db.h"
#include "tests/support/temp_dir.h"

namespace zavu::testing {

// Set() moves only the local time; Advance() moves every clock together,
// as time passing does. The date starts on Tuesday 2024-01-02.
class FakeClock : public Clock {
  public:
    LocalTime Now() const override {
        std::lock_guard lock(mutex_);
        LocalTime t{weekday.load(), msOfDay.load()};
        std::tm date{};
        date.tm_year = 2024 - 1900;
        date.tm_mday = 2 + days_;
        date.tm_hour = 12;
        std::time_t at = ::timegm(&date);
        ::gmtime_r(&at, &date);
        t.year = date.tm_year + 1900;
        t.month = date.tm_mon + 1;
        t.day = date.tm_mday;
        return t;
    }
    std::uint32_t TickCount() const override { return tick.load(); }
    std::int64_t UnixTime() const override { return unixTime.load(); }

    void Set(int day, int hour, int minute, int second = 0) {
        weekday = day;
        msOfDay = ((hour * 60 + minute) * 60 + second) * 1000;
    }
    void Advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
        const std::int64_t total = msOfDay.load() + by.count();
        const std::int64_t days = total / kDay;
        msOfDay = static_cast<int>(total % kDay);
        weekday = static_cast<int>((weekday.load() - 1 + days) % 7 + 1);
        days_ += static_cast<int>(days);
        tick += static_cast<std::uint32_t>(by.count());
        unixTime += by.count() / 1000;
    }

    std::atomic<int> weekday{2};
    std::atomic<int> msOfDay{0};
    std::atomic<std::uint32_t> tick{0};
    std::atomic<std::int64_t> unixTime{1704196800};  // 2024-01-02 12:00 UTC

  private:
    mutable std::mutex mutex_;
    int days_ = 0;  // guarded by mutex_: days since 2024-01-02
};

inline ZavuDiskDbOptions FastOptions(std::shared_ptr<FakeClock> clock) {
    ZavuDiskDbOptions options;
    options.clock = std::move(clock);
    options.passwordCost = PasswordCost::Minimal();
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

    // Raw SQL for arranging rows the store's own operations would refuse,
    // through a connection of the test's own: the store's cursor stays its
    // inside detail.
    void Exec(const std::string& sql) { Sql(sql, {}); }

    // Runs one statement with text parameters; the first column of the first
    // row, or empty.
    std::string Sql(const std::string& sql, const std::vector<std::string>& params) {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_stmt* stmt = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(raw) << " in " << sql;
        } else {
            for (std::size_t i = 0; i < params.size(); ++i) {
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1,
                                  SQLITE_TRANSIENT);
            }
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
                result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
            EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE)
                << sqlite3_errmsg(raw) << " in " << sql;
            while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
        return result;
    }

    std::string StoredPassword(const std::string& group, const std::string& userId) {
        EXPECT_EQ(Sql("SELECT count(*) FROM Users WHERE GroupName=? AND UserId=?", {group, userId}),
                  "1");
        return Sql("SELECT PassWord FROM Users WHERE GroupName=? AND UserId=?", {group, userId});
    }

    TempDir dir;
    std::string path;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<TZavuDiskDb> db;
};

}  // namespace zavu::testing
