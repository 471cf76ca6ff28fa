/*
 * Turns a date and time text into a change of the system clock. The text goes through a strict
 * scanner into separate fields, the fields become an instant under the process's time zone, and
 * the instant goes to an installed setter or to the real system call. A malformed text throws
 * before a setter is reached, while a failing setter yields false.
 */
#include "platform/local_clock.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace zavu::platform {

namespace {

int SystemSetClock(const timespec& ts) {
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

std::mutex setterMutex;
ClockSetter installedSetter;  // guarded by setterMutex; empty means SystemSetClock

// A tiny cursor over the text; every Read* returns false on a mismatch.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool ReadNumber(size_t minDigits, size_t maxDigits, int& value) {
        size_t digits = 0;
        value = 0;
        // Stops at maxDigits, so the value stays small: with limits 1 and 2, "07" gives 7, and
        // "123" is refused by the check after the loop because a third digit is left over.
        while (pos_ < text_.size() && digits < maxDigits && text_[pos_] >= '0' &&
               text_[pos_] <= '9') {
            value = value * 10 + (text_[pos_++] - '0');
            ++digits;
        }
        // More digits than allowed is a malformed field, not a shorter one.
        if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return false;
        return digits >= minDigits;
    }
    bool Accept(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool SkipBlanks() {
        size_t start = pos_;
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        return pos_ > start;
    }
    bool AtEnd() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table; the parser tests the month first
// and stops there when it is wrong. February has 29 days in 2024 but 28 in 1900, which is
// divisible by 100 and not by 400.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

[[noreturn]] void Invalid(std::string_view text) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
}

}  // namespace

LocalDateTime ParseLocalDateTime(std::string_view text) {
    LocalDateTime t;
    Scanner in(text);
    in.SkipBlanks();
    bool ok = in.ReadNumber(4, 4, t.year) && in.Accept('-') && in.ReadNumber(1, 2, t.month) &&
              in.Accept('-') && in.ReadNumber(1, 2, t.day);
    // Blanks alone after the date leave the time at midnight; leftover text without a blank before
    // it fails the end check below.
    if (ok && in.SkipBlanks() && !in.AtEnd()) {
        ok = in.ReadNumber(1, 2, t.hour) && in.Accept(':') && in.ReadNumber(1, 2, t.minute);
        if (ok && in.Accept(':')) {
            ok = in.ReadNumber(1, 2, t.second);
            if (ok && in.Accept('.')) ok = in.ReadNumber(3, 3, t.millisecond);
        }
        in.SkipBlanks();
    }
    ok = ok && in.AtEnd() && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
    if (!ok) Invalid(text);
    return t;
}

timespec LocalToUnix(const LocalDateTime& local) {
    // tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2 and 5.
    tm fields{};
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    fields.tm_isdst = -1;  // let the zone rules decide
    timespec ts{};
    ts.tv_sec = mktime(&fields);
    ts.tv_nsec = static_cast<long>(local.millisecond) * 1'000'000;
    return ts;
}

ClockSetter SetClockSetter(ClockSetter setter) {
    std::lock_guard lock(setterMutex);
    return std::exchange(installedSetter, std::move(setter));
}

bool SetLocalClock(const std::string& text) {
    const timespec target = LocalToUnix(ParseLocalDateTime(text));
    ClockSetter setter;
    {
        std::lock_guard lock(setterMutex);
        // The copy lets the setter run without the mutex, so a setter that itself calls
        // SetClockSetter does not deadlock.
        setter = installedSetter;
    }
    // Without the right to set the clock (EPERM) the student's machine keeps
    // its own time; nothing else depends on it.
    return (setter ? setter(target) : SystemSetClock(target)) == 0;
}

}  // namespace zavu::platform
