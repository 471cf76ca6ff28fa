// The lines of `zavuclient mount`'s standard input: the password, then a
// new one when the server asks for it. Read from the descriptor with no
// buffer of stdio's in between, so that waiting for a line can end at a
// stop signal; on a terminal a line may be read without echo.
//
// Thread-safety: one reader thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zavu {

class InputLines {
  public:
    explicit InputLines(int fd);

    bool Terminal() const { return terminal_; }

    // The next line without its line end; nullopt at the end of the input,
    // on a read error, or as soon as `stopped` says so (asked a few times a
    // second). `hidden`: a terminal does not echo it. `ready` runs once the
    // echo is off (a prompt: nothing typed after it shows).
    std::optional<std::string> Next(const std::function<bool()>& stopped = {}, bool hidden = false,
                                    const std::function<void()>& ready = {});

  private:
    const int fd_;
    const bool terminal_;
    std::string buffer_;  // read, not yet returned
    bool ended_ = false;
};

}  // namespace zavu
