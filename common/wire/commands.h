// The command lines a client sends, built in one place beside the parser
// (command_line.h). Each returns the line without its CR LF. Paths are
// Windows-form protocol paths in UTF-8. Pure: no sockets here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavu::wire {

// "LIST folder\*": the entries of a folder.
std::string ListCommand(std::string_view folder);
std::string GetCommand(std::string_view path);
std::string PutCommand(std::string_view path);
std::string MkdirCommand(std::string_view path);
std::string DeleteCommand(std::string_view path);
// "MOVE old|new". The server splits at the first "|", so an old path
// holding one cannot be said: nullopt.
std::optional<std::string> MoveCommand(std::string_view oldPath, std::string_view newPath);
// "LOGIN class id password"; the password is the rest of the line.
std::string LoginCommand(std::string_view group, std::string_view userId,
                         std::string_view password);
std::string ChgPswCommand(std::string_view group, std::string_view userId,
                          std::string_view password);
std::string UListCommand(std::string_view group);
std::string GListCommand();

}  // namespace zavu::wire
