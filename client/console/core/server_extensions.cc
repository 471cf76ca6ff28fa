/*
 * Sends the extension commands over a caller's client and turns the reply lines into typed
 * answers. Each asker starts from the answer that means nothing was learned and moves away from it
 * only on a reply word it recognises, so a failed command, an empty reply and an unknown word end
 * alike. No state is kept between calls. Passwords pass through HexPassword before they enter a
 * command line.
 */
#include "client/console/core/server_extensions.h"

#include <vector>

#include "common/text.h"

namespace zavu {

namespace {

// Checks the shape only, not the calendar: a month of 13 passes, a missing zero does not.
bool IsNextStart(const std::string& text) {
    // "YYYY-MM-DD HH:MM"; anything else from the server is not shown.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

// "min-length N" or "initial"; anything else says nothing.
PasswdRefusal ParseRefusal(const std::string& why) {
    PasswdRefusal refusal;
    if (why == "initial") refusal.kind = PasswdRefusal::Kind::kInitial;
    static constexpr std::string_view kMinLength = "min-length ";
    // Without the prefix the cut starts at the very end, which substr allows, so digits is empty
    // and the kind stays as set above.
    const std::string_view digits =
        std::string_view(why).substr(why.starts_with(kMinLength) ? kMinLength.size() : why.size());
    // Three digits at most keep std::stoi within range, and the digits-only test keeps it from
    // throwing: "min-length 8" gives 8, "min-length 1000" stays kUnsaid.
    if (!digits.empty() && digits.size() <= 3 &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
        refusal.kind = PasswdRefusal::Kind::kTooShort;
        refusal.minLength = std::stoi(std::string(digits));
    }
    return refusal;
}

}  // namespace

std::set<std::string> AskExtensions(TZavuClient& client) {
    std::vector<std::string> lines;
    if (!client.DoCommand("EXTLIST", lines)) return {};
    return {lines.begin(), lines.end()};
}

ScheduleAnswer AskSchedule(TZavuClient& client, std::string_view className) {
    std::vector<std::string> lines;
    ScheduleAnswer answer;
    if (!client.DoCommand("SCHEDULE " + std::string(className), lines) || lines.empty())
        return answer;
    if (lines[0] == "open") {
        answer.kind = ScheduleAnswer::kOpen;
    } else if (lines[0] == "closed") {
        answer.kind = ScheduleAnswer::kClosed;
        // A closed class without a well-formed second line still counts as closed; nextStart just
        // stays empty.
        if (lines.size() > 1 && IsNextStart(lines[1])) answer.nextStart = lines[1];
    } else if (lines[0] == "unknown") {
        answer.kind = ScheduleAnswer::kUnknownClass;
    }
    return answer;
}

PasswdAnswer AskPasswd(TZavuClient& client, std::string_view className, std::string_view name,
                       std::string_view oldPassword, std::string_view newPassword,
                       PasswdRefusal* refusal) {
    std::vector<std::string> lines;
    const std::string cmd = "PASSWD " + std::string(className) + " " + std::string(name) + " " +
                            HexPassword(oldPassword) + " " + HexPassword(newPassword);
    if (!client.DoCommand(cmd, lines) || lines.empty()) return PasswdAnswer::kNoAnswer;
    if (lines[0] == "ok") return PasswdAnswer::kOk;
    if (lines[0] == "wrong-password") return PasswdAnswer::kWrongPassword;
    if (lines[0] == "not-logged-in") return PasswdAnswer::kNotLoggedIn;
    if (lines[0] != "refused") return PasswdAnswer::kNoAnswer;
    // The reason line is optional: without it ParseRefusal gets an empty string and yields
    // kUnsaid.
    if (refusal) *refusal = ParseRefusal(lines.size() > 1 ? lines[1] : std::string());
    return PasswdAnswer::kRefused;
}

bool AskMustChange(TZavuClient& client) {
    std::vector<std::string> lines;
    return client.DoCommand("MUSTCHANGE", lines) && !lines.empty() && lines[0] == "yes";
}

std::string HexPassword(std::string_view password) {
    // The parts of the PASSWD line are split by spaces, so "a b" travels as 612062, and "-", which
    // hex never contains, holds the place of an empty password.
    return password.empty() ? "-" : HexEncode(password);
}

void SendLogout(TZavuClient& client) { client.DoCommand("LOGOUT"); }

}  // namespace zavu
