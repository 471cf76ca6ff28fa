/*
 * Adapts TZavuServer to the RequestServerLink interface by forwarding calls to one server object
 * that the link owns, which therefore lives exactly as long as the link.
 */
#include "server/console/app/server_link.h"

#include "server/net/zavu_server.h"

namespace zavu {

namespace {

class ZavuServerLink : public RequestServerLink {
  public:
    void Start(int port) override {
        // Has to precede the 16-bit cast: 65536 would wrap to 0 and listen on any free port
        // instead of failing.
        if (port < 0 || port > 65535) {
            throw std::runtime_error("端口号无效：" + std::to_string(port));
        }
        FServer.Start(static_cast<std::uint16_t>(port));
    }
    int BoundPort() const override { return FServer.Port(); }
    void SetStore(TZavuDiskDb* store) override { FServer.SetStore(store); }
    void ApplySettings(const ServerSettings& s) override { FServer.SetSettings(s); }
    void Stop() override { FServer.Stop(); }

  private:
    TZavuServer FServer;
};

}  // namespace

std::unique_ptr<RequestServerLink> MakeRequestServerLink() {
    return std::make_unique<ZavuServerLink>();
}

}  // namespace zavu
