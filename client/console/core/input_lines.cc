/*
 * Hands out a descriptor's input one line at a time, waiting in short polls so that a stop request
 * is noticed between them. Next serves buffered bytes first and reads more only while they hold no
 * complete line; what follows a line end stays buffered for the next call. An echo guard spans
 * each call.
 */
#include "client/console/core/input_lines.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zavu {
namespace {

// A line longer than this is cut: the input cannot fill the memory.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr int kTickMs = 200;

// Echo off while it lives, when asked and on a terminal.
class NoEcho {
  public:
    NoEcho(int fd, bool on) : fd_(fd) {
        if (!on || ::tcgetattr(fd, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSANOW: what was typed ahead stays.
        active_ = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    const int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

InputLines::InputLines(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

std::optional<std::string> InputLines::Next(const std::function<bool()>& stopped, bool hidden,
                                            const std::function<void()>& ready) {
    NoEcho quiet(fd_, hidden && terminal_);
    if (ready) ready();
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        // Tested before the end and stop checks, so an unterminated last line still arrives:
        // "a\nb" and then the end of the input gives "a", "b", nullopt.
        if (end != std::string::npos || buffer_.size() >= kMaxLine ||
            (ended_ && !buffer_.empty())) {
            std::string line = buffer_.substr(0, std::min(end, kMaxLine));
            // If the '\n' of an overlong line is already buffered, the excess up to it is dropped;
            // otherwise the excess starts the next line.
            buffer_.erase(0, end == std::string::npos ? line.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (ended_) return std::nullopt;
        if (stopped && stopped()) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int polled = ::poll(&p, 1, kTickMs);
        if (polled < 0 && errno != EINTR) ended_ = true;
        if (polled <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0)
            buffer_.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            ended_ = true;
    }
}

}  // namespace zavu
