// LineTimes: the console's own record of when each line of the command log
// appeared. The log that GETSYSLOG sends keeps its bytes, without times;
// the console looks at it every second and stamps the lines that are new
// since its last look (the log drops its oldest lines and appends new
// ones, so the old look's tail is the new look's head).
//
// Thread-safety: one thread (the console's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavu {

class LineTimes {
  public:
    // Takes a new look at the log; lines not seen before get `now`.
    void Update(std::vector<std::string> lines, std::int64_t now);
    const std::vector<std::string>& Lines() const { return lines_; }
    // One per line, seconds since 1970.
    const std::vector<std::int64_t>& Times() const { return times_; }

  private:
    std::vector<std::string> lines_;
    std::vector<std::int64_t> times_;
};

}  // namespace zavu
