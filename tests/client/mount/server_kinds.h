// The mount fixture against either kind of server: ours, or one that
// speaks only the basic protocol (our server behind a SeedOnlyProxy).
#pragma once

#include <memory>

#include "tests/client/mount/mount_fixture.h"
#include "tests/support/seed_only_proxy.h"

namespace zavu::test {

class EitherServer : public MountFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (Basic()) {
            proxy_ = std::make_unique<SeedOnlyProxy>(server_.port());
            viaPort_ = proxy_->port();
        }
    }
    bool Basic() const { return GetParam(); }
    // The drives can no longer reach the server.
    void StopServer() {
        if (proxy_)
            proxy_->Stop();
        else
            server_.server().Stop();
    }

    std::unique_ptr<SeedOnlyProxy> proxy_;
};

inline std::string ServerKindName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Basic" : "Ours";
}

}  // namespace zavu::test
