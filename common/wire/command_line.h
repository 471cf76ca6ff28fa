// The command line of the wire protocol: UTF-8 text ended by CR LF, at most
// kMaxCommandLine bytes before the terminator. A lone LF does not end it.
// Pure: no sockets here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zavu::wire {

inline constexpr std::size_t kMaxCommandLine = 16384;

// Collects received bytes until a whole command line is there. Bytes after
// the CR LF (the start of an upload) are kept for the caller.
class CommandLineParser {
  public:
    enum class State { kNeedMore, kComplete, kTooLong };

    State Feed(std::string_view bytes);
    State state() const { return state_; }
    // Valid once Feed returned kComplete: the line without its CR LF.
    const std::string& line() const { return line_; }
    // Bytes that followed the CR LF.
    const std::string& rest() const { return buffer_; }

  private:
    State state_ = State::kNeedMore;
    std::string buffer_;
    std::string line_;
};

struct Command {
    std::string word;
    std::string param;
};

// Command word before the first space, parameter after it (further spaces
// included). A line without a space is all command word.
Command SplitCommand(std::string_view line);

// The bytes a client sends: the line in UTF-8 followed by CR LF.
std::string BuildCommandLine(std::string_view line);

// "MOVE old|new": before and after the first "|".
struct MoveParams {
    std::string oldPath;
    std::string newPath;
};
MoveParams SplitMoveParam(std::string_view param);

// "LOGIN class id password" and "CHGPSW class id password": class and id
// end at a space, the password is the rest, spaces included.
struct LoginParams {
    std::string group;
    std::string userId;
    std::string password;
};
LoginParams SplitLoginParam(std::string_view param);

}  // namespace zavu::wire
