// The extension commands the student program sends beyond the seed's
// (docs/protocol.md): EXTLIST, SCHEDULE, PASSWD, MUSTCHANGE and
// LOGOUT. A server that
// does not know one closes without a reply, which reads here as "not
// offered" and never as an error of its own.
//
// Thread-safety: pure functions over a caller's TZavuClient.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "client/net/zavu_client.h"

namespace zavu {

// The words EXTLIST lists; empty for a server that offers none.
std::set<std::string> AskExtensions(TZavuClient& client);

struct ScheduleAnswer {
    enum Kind { kNotOffered, kOpen, kClosed, kUnknownClass } kind = kNotOffered;
    std::string nextStart;  // kClosed: "YYYY-MM-DD HH:MM", or empty when none within 7 days
};
ScheduleAnswer AskSchedule(TZavuClient& client, std::string_view className);

enum class PasswdAnswer { kNoAnswer, kOk, kWrongPassword, kNotLoggedIn, kRefused };
// Why PASSWD refused a new password, from the line after `refused`.
struct PasswdRefusal {
    enum class Kind { kUnsaid, kTooShort, kInitial } kind = Kind::kUnsaid;
    int minLength = 0;  // kTooShort: the server's least number of characters
};
// `refusal`, when given, learns why on kRefused.
PasswdAnswer AskPasswd(TZavuClient& client, std::string_view className, std::string_view name,
                       std::string_view oldPassword, std::string_view newPassword,
                       PasswdRefusal* refusal = nullptr);

// MUSTCHANGE: true only on "yes" (the login must choose a new password
// before the drives mount); "no", silence or anything else read as false.
bool AskMustChange(TZavuClient& client);

// A password as it travels in an extension line: lower-case hex of its
// UTF-8 bytes, "-" when empty.
std::string HexPassword(std::string_view password);

// Ends the login of this address; a failure changes nothing for the caller.
void SendLogout(TZavuClient& client);

}  // namespace zavu
