// Linked into every test program whose code may set the clock after a
// login: the machine's clock is never the test's to change. Until a test
// installs its own setter, and again after it puts this one back, a clock
// change is refused as it is for an unprivileged user, so a login finishing
// late on another thread cannot reach the real clock either.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/local_clock.h"

namespace {

class NoClockChange : public ::testing::Environment {
  public:
    void SetUp() override {
        zavu::platform::SetClockSetter([](const timespec&) { return EPERM; });
    }
};

::testing::Environment* const kNoClockChange =
    ::testing::AddGlobalTestEnvironment(new NoClockChange);

}  // namespace
