// What the login window reads and sends: class-list entries
// "class(address)", the command lines of ULIST, LOGIN and CHGPSW, and the
// LOGIN reply.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavu {

// A class-list entry taken apart. The address is the text inside the last
// "(...)": class names such as "初一(1)班" hold parentheses themselves, and
// an address never does.
struct ClassEntry {
    std::string className;
    std::string server;
};
ClassEntry ParseClassEntry(std::string_view entry);

std::string NameListCommand(std::string_view className);
std::string LoginCommand(std::string_view className, std::string_view name,
                         std::string_view password);
std::string ChangePasswordCommand(std::string_view className, std::string_view name,
                                  std::string_view newPassword);

// The lines of a successful LOGIN reply as the window reads them (the mount
// session has its own LoginReply for the mount).
struct LoginAnswer {
    std::string Root0;           // the student's own folder on the server
    std::string Root1;           // the class-resources folder
    std::string UserName;        // names the own disk: UserName + "的云盘空间"
    std::string ResourcesLabel;  // names the resources disk
    std::string ServerTime;      // "yyyy-MM-DD hh:mm:ss.zzz", for the clock
};

// nullopt when the reply has fewer than 5 lines (an empty reply: wrong class,
// name or password, or a class the time table does not admit now).
std::optional<LoginAnswer> ParseLoginAnswer(const std::vector<std::string>& lines);

// Why a password change cannot be sent ("密码不正确!", "二次输入的新密码不一致!",
// "新密码不能为空!"), checked in that order with exact comparisons; nullopt
// when it may be sent.
std::optional<std::string> CheckPasswordChange(std::string_view loginPassword,
                                               std::string_view oldPassword,
                                               std::string_view newPassword,
                                               std::string_view repeated);

}  // namespace zavu
