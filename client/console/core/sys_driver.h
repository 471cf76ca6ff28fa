// TSysDriver: the driver wrapper of the student program in its Linux form.
// The "driver" is the kernel's FUSE module with fusermount3: opening the
// service manager finds the module loader, installing checks that FUSE can
// be used, starting loads the module (modprobe) when /dev/fuse is missing.
// Results are the Windows error codes the callers and ErrorLookup know.
//
// Thread-safety: one object per thread; the client keeps one in the main
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fuse_driver.h"
#include "platform/process.h"

namespace zavu {

class TSysDriver {
  public:
    static constexpr std::uint32_t kSuccess = 0;
    static constexpr std::uint32_t kPathNotFound = 3;
    static constexpr std::uint32_t kServiceAlreadyRunning = 1056;
    static constexpr std::uint32_t kServiceDoesNotExist = 1060;
    static constexpr std::uint32_t kCannotAcceptControl = 1061;
    static constexpr std::uint32_t kNoServiceManager = 9998;

    // Create: the device name is the module's ("fuse" on Linux).
    explicit TSysDriver(std::string DeviceName,
                        platform::FuseChecks checks = platform::SystemFuseChecks(),
                        platform::CommandRunner run = platform::QuietCommandRunner());
    ~TSysDriver();
    TSysDriver(const TSysDriver&) = delete;
    TSysDriver& operator=(const TSysDriver&) = delete;

    // 0 when the module loader (modprobe) can be found or the device is
    // there already, else 9998.
    std::uint32_t OpenSCM();
    std::uint32_t CloseSCM();
    // Sets DriverDir and DriverPath as for a driver file in `newdriverpath`;
    // 0 when fusermount3 is on the PATH, else 3.
    std::uint32_t Install(const std::string& newdriverpath);
    // 1056 when /dev/fuse exists already; else loads the module: 0 when the
    // device appeared, 1060 when not.
    std::uint32_t Start();
    // The module is shared with every other FUSE user and never unloaded.
    std::uint32_t Stop();
    std::uint32_t Remove();
    // Opens /dev/<device name> for reading and writing.
    std::uint32_t DeviceOpen();
    std::uint32_t DeviceClose();
    bool IOControl(std::uint32_t Cmd, void* inBuf, std::uint32_t inSize, void* outbuf,
                   std::uint32_t& outSize);

    static std::string ErrorLookup(std::uint32_t ErrorNum);

    const std::string& DriverPath() const { return DriverPath_; }
    bool HaveLoad() const { return HaveLoad_; }

  private:
    // Constant after construction.
    const platform::FuseChecks checks_;
    const platform::CommandRunner run_;
    const std::string HomeDir_;
    const std::string DEVICE_NAME_STRING_;

    std::string DriverDir_;
    std::string DriverName_;
    std::string DriverPath_;
    bool hSCMan_ = false;  // the loader was found
    int hDevice_ = -1;
    bool HaveLoad_ = false;
};

// The first-start installation: whether FUSE can be used (the device and
// fusermount3). The caller shows "安装驱动时发生未知错误" when not.
bool InstallDriverFirstStart(const platform::FuseChecks& checks = platform::SystemFuseChecks());

// The service start of every start: every failure is ignored.
void StartDriverService(TSysDriver& driver);

}  // namespace zavu
