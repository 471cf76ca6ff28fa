// A small in-test server for what our real server does not do yet or a
// seed server does differently: each command line goes to the test's
// handler, whose bytes (if any) are the reply; then the connection closes
// in order. Every line received is recorded.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/net/scripted_peer.h"
#include "common/codepage.h"
#include "common/net/socket_io.h"
#include "common/wire/frames.h"
#include "common/wire/line_list.h"

namespace zavu::testing {

class ExtensionServer {
  public:
    // The reply bytes for a command line; nullopt: close without a reply.
    using Handler = std::function<std::optional<std::string>(const std::string& line)>;

    explicit ExtensionServer(Handler handler)
        : handler_(std::move(handler)),
          peer_(
              [this](int fd, const std::string& line) {
                  {
                      std::lock_guard lock(mutex_);
                      lines_.push_back(line);
                  }
                  if (auto reply = handler_(line)) {
                      net::WriteAll(fd, reply->data(), reply->size(), 5000);
                  }
              },
              100000) {}

    int port() const { return peer_.port(); }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Received(const std::string& line) const {
        for (const auto& l : Lines()) {
            if (l == line) return true;
        }
        return false;
    }

    // A line-list reply.
    static std::string List(const std::vector<std::string>& lines) {
        return *wire::MakeStreamFrame(*wire::EncodeLineList(lines, CodePage(936)));
    }
    // A successful LOGIN reply.
    static std::string LoginReply() {
        return List({"/srv\\A1\\s1", "/pub", "s1", "课堂资源", "2024-05-06 08:00:00"});
    }
    // The listing of an empty folder.
    static std::string EmptyListing() { return std::string(4, '\0'); }

  private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    ScriptedPeer peer_;  // last: its thread uses the members above
};

}  // namespace zavu::testing
