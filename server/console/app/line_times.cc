/*
 * Carries the time of each line over from one look at the log to the next by finding where the two
 * looks overlap.
 */
#include "server/console/app/line_times.h"

#include <algorithm>

namespace zavu {

void LineTimes::Update(std::vector<std::string> lines, std::int64_t now) {
    // The longest tail of the old look that starts the new one.
    std::size_t dropped = 0;
    // Old A B C and new B C D stop at dropped 1: B and C keep their times, D gets now.
    while (dropped < lines_.size()) {
        const std::size_t kept = lines_.size() - dropped;
        if (kept <= lines.size() &&
            std::equal(lines_.begin() + static_cast<std::ptrdiff_t>(dropped), lines_.end(),
                       lines.begin()))
            break;
        ++dropped;
    }
    std::vector<std::int64_t> times(times_.begin() + static_cast<std::ptrdiff_t>(dropped),
                                    times_.end());
    times.resize(lines.size(), now);
    lines_ = std::move(lines);
    times_ = std::move(times);
}

}  // namespace zavu
