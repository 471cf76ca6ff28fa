/*
 * Splits class entries and login replies into their parts and checks a typed password change, each
 * function working on its arguments alone.
 */
#include "client/console/core/login_reply.h"

#include "translations/noop.h"

namespace zavu {

ClassEntry ParseClassEntry(std::string_view entry) {
    // The last '(' splits, so a name may hold parentheses: "A(1)(host)" gives "A(1)" and "host".
    // Without a ')' the rest is the server.
    const size_t open = entry.rfind('(');
    if (open == std::string_view::npos) return {std::string(entry), {}};
    std::string_view server = entry.substr(open + 1);
    server = server.substr(0, server.find(')'));
    return {std::string(entry.substr(0, open)), std::string(server)};
}

std::optional<LoginReply> ParseLoginReply(const std::vector<std::string>& lines) {
    // LoginFlow takes a shorter reply as a refusal; lines after the fifth are ignored.
    if (lines.size() < 5) return std::nullopt;
    return LoginReply{lines[0], lines[1], lines[2], lines[3], lines[4]};
}

std::optional<std::string> CheckPasswordChange(std::string_view loginPassword,
                                               std::string_view oldPassword,
                                               std::string_view newPassword,
                                               std::string_view repeated) {
    if (oldPassword != loginPassword) return QT_TRANSLATE_NOOP("Client", "密码不正确!");
    if (newPassword != repeated) return QT_TRANSLATE_NOOP("Client", "二次输入的新密码不一致!");
    // Two empty entries match each other, so they are caught only here.
    if (newPassword.empty()) return QT_TRANSLATE_NOOP("Client", "新密码不能为空!");
    return std::nullopt;
}

}  // namespace zavu
