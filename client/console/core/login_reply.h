// What the login window and `zavuclient mount` read: class-list entries
// "class(address)" and the LOGIN reply. The command lines they send are
// built by common/wire/commands.h.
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

// Lines 1 to 5 of a successful LOGIN reply.
struct LoginReply {
    std::string ownFolder;        // the student's own folder on the server
    std::string resourcesFolder;  // the class-resources folder
    std::string userName;         // names the own disk: userName + "的云盘空间"
    std::string resourcesLabel;   // names the resources disk
    std::string serverTime;       // "yyyy-MM-DD hh:mm:ss.zzz", for the clock
};

// nullopt when the reply has fewer than 5 lines (an empty reply: wrong class,
// name or password, or a class the time table does not admit now).
std::optional<LoginReply> ParseLoginReply(const std::vector<std::string>& lines);

// Why a password change cannot be sent ("密码不正确!", "二次输入的新密码不一致!",
// "新密码不能为空!"), checked in that order with exact comparisons; nullopt
// when it may be sent.
std::optional<std::string> CheckPasswordChange(std::string_view loginPassword,
                                               std::string_view oldPassword,
                                               std::string_view newPassword,
                                               std::string_view repeated);

}  // namespace zavu
