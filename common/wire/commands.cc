/*
 * Joins a command word and its parameter with one space, the form that SplitCommand takes apart
 * again. Line does this for each command that has a parameter, and Account first packs the three
 * login fields into one. GLIST has no parameter and so no space.
 */
#include "common/wire/commands.h"

namespace zavu::wire {
namespace {

std::string Line(std::string_view word, std::string_view param) {
    std::string line;
    line.reserve(word.size() + 1 + param.size());
    line.append(word).append(" ").append(param);
    return line;
}

// group and userId must hold no space, since SplitLoginParam ends each at the first one: id "a b"
// with password "p" would be read as id "a" and password "b p".
std::string Account(std::string_view word, std::string_view group, std::string_view userId,
                    std::string_view password) {
    std::string param;
    param.append(group).append(" ").append(userId).append(" ").append(password);
    return Line(word, param);
}

}  // namespace

std::string ListCommand(std::string_view folder) {
    std::string param(folder);
    param.append("\\*");
    return Line("LIST", param);
}

std::string GetCommand(std::string_view path) { return Line("GET", path); }
std::string PutCommand(std::string_view path) { return Line("PUT", path); }
std::string MkdirCommand(std::string_view path) { return Line("MKDIR", path); }
std::string DeleteCommand(std::string_view path) { return Line("DELETE", path); }

std::optional<std::string> MoveCommand(std::string_view oldPath, std::string_view newPath) {
    // Only the old path is checked: "a|b|c" splits into "a" and "b|c", so a "|" in the new path
    // arrives intact.
    if (oldPath.find('|') != std::string_view::npos) return std::nullopt;
    std::string param(oldPath);
    param.append("|").append(newPath);
    return Line("MOVE", param);
}

std::string LoginCommand(std::string_view group, std::string_view userId,
                         std::string_view password) {
    return Account("LOGIN", group, userId, password);
}

std::string ChgPswCommand(std::string_view group, std::string_view userId,
                          std::string_view password) {
    return Account("CHGPSW", group, userId, password);
}

std::string UListCommand(std::string_view group) { return Line("ULIST", group); }
std::string GListCommand() { return "GLIST"; }

}  // namespace zavu::wire
