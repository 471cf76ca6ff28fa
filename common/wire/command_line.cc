#include "common/wire/command_line.h"

#include "common/utils.h"

namespace zavu::wire {

CommandLineParser::State CommandLineParser::Feed(std::string_view bytes) {
    if (state_ == State::kComplete) {
        buffer_.append(bytes);
        return state_;
    }
    if (state_ == State::kTooLong) return state_;
    // Resume the search one byte back: a CR may have ended the last piece.
    std::size_t from = buffer_.empty() ? 0 : buffer_.size() - 1;
    buffer_.append(bytes);
    auto pos = buffer_.find("\r\n", from);
    if (pos != std::string::npos) {
        if (pos > kMaxCommandLine) return state_ = State::kTooLong;
        line_.assign(buffer_, 0, pos);
        buffer_.erase(0, pos + 2);
        return state_ = State::kComplete;
    }
    // Without a terminator the line can still be complete only if at most
    // kMaxCommandLine bytes and a possible trailing CR are here.
    if (buffer_.size() > kMaxCommandLine + 1 ||
        (buffer_.size() == kMaxCommandLine + 1 && buffer_.back() != '\r'))
        return state_ = State::kTooLong;
    return state_;
}

Command SplitCommand(std::string_view line) {
    Command command;
    SplitAt(line, ' ', command.word, command.param);
    return command;
}

std::string BuildCommandLine(std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line);
    bytes.append("\r\n");
    return bytes;
}

MoveParams SplitMoveParam(std::string_view param) {
    MoveParams p;
    SplitAt(param, '|', p.oldPath, p.newPath);
    return p;
}

LoginParams SplitLoginParam(std::string_view param) {
    LoginParams p;
    std::string rest;
    SplitAt(param, ' ', p.group, rest);
    SplitAt(rest, ' ', p.userId, p.password);
    return p;
}

}  // namespace zavu::wire
