/*
 * Wraps the check for FUSE, the loading of its module and access to its device node in the steps
 * of a Windows service. The checks and the command runner given at construction do the real work,
 * so other ones can be put in their place. Start relies on neither OpenSCM nor Install having
 * succeeded. The device handle is the state that DeviceOpen, IOControl, DeviceClose and the
 * destructor share, with -1 meaning closed.
 */
#include "client/console/core/sys_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/utils.h"

namespace zavu {

// Members are initialised in the order of their declaration, so DEVICE_NAME_STRING_ copies the
// name before DriverName_ moves it away.
TSysDriver::TSysDriver(std::string DeviceName, platform::FuseChecks checks,
                       platform::CommandRunner run)
    : checks_(std::move(checks)),
      run_(std::move(run)),
      HomeDir_(AppDir()),
      DEVICE_NAME_STRING_(DeviceName),
      DriverName_(std::move(DeviceName)) {}

TSysDriver::~TSysDriver() { DeviceClose(); }

std::uint32_t TSysDriver::OpenSCM() {
    hSCMan_ =
        checks_.deviceExists() ||
        platform::FindOnPath("modprobe", platform::ProcessEnvironment()).has_value() ||
        platform::FindOnPath("modprobe", platform::MapEnvironment({{"PATH", "/usr/sbin:/sbin"}}))
            .has_value();
    return hSCMan_ ? kSuccess : kNoServiceManager;
}

std::uint32_t TSysDriver::CloseSCM() {
    hSCMan_ = false;
    return kSuccess;
}

std::uint32_t TSysDriver::Install(const std::string& newdriverpath) {
    if (!newdriverpath.empty()) {
        // Keeps everything up to the last slash: "/opt/x/y.ko" gives "/opt/x/". Without a slash
        // rfind returns npos, npos + 1 wraps to 0 and the folder is empty. The file name comes
        // from DriverName_, not from this path.
        DriverDir_ = newdriverpath.substr(0, newdriverpath.rfind('/') + 1);
    } else {
        DriverDir_ = HomeDir_;
        DriverName_ = DEVICE_NAME_STRING_;
    }
    DriverPath_ = DriverDir_ + DriverName_ + ".ko";
    // The result depends on the helper alone; the paths set above do not affect it.
    return checks_.helperOnPath() ? kSuccess : kPathNotFound;
}

std::uint32_t TSysDriver::Start() {
    // Checked first so that the module loader is not run for a device that is already there.
    if (checks_.deviceExists()) return kServiceAlreadyRunning;
    return platform::TryLoadFuseModule(checks_, run_) ? kSuccess : kServiceDoesNotExist;
}

std::uint32_t TSysDriver::Stop() { return kCannotAcceptControl; }

std::uint32_t TSysDriver::Remove() { return Stop(); }

std::uint32_t TSysDriver::DeviceOpen() {
    // Closes a handle from an earlier call, which would otherwise leak when hDevice_ is
    // overwritten.
    DeviceClose();
    const std::string path = "/dev/" + DEVICE_NAME_STRING_;
    hDevice_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // 2 means the device node is missing, 5 stands for every other failure to open it.
    if (hDevice_ < 0) return errno == ENOENT ? 2 : 5;
    HaveLoad_ = true;
    return kSuccess;
}

std::uint32_t TSysDriver::DeviceClose() {
    if (hDevice_ >= 0) ::close(hDevice_);
    // Resetting the handle makes a second close harmless, so the destructor may follow an explicit
    // DeviceClose.
    hDevice_ = -1;
    return kSuccess;
}

bool TSysDriver::IOControl(std::uint32_t Cmd, void* inBuf, std::uint32_t /*inSize*/, void* outbuf,
                           std::uint32_t& /*outSize*/) {
    if (hDevice_ < 0) return false;
    // ioctl takes a single pointer, so outbuf wins when both are given and inBuf is then not
    // passed on. The sizes are not used.
    return ::ioctl(hDevice_, Cmd, outbuf ? outbuf : inBuf) == 0;
}

std::string TSysDriver::ErrorLookup(std::uint32_t ErrorNum) {
    // Searched in order; the first matching code wins (9997 twice).
    static constexpr std::pair<std::uint32_t, const char*> kTexts[] = {
        {0, "Operation was successful"},
        {1, "Invalid Function"},
        {5, "Access denied"},
        {1059, "Circular dependency"},
        {1065, "Database doesn't exist"},
        {1051, "Dependent services running"},
        {52, "Display name already exists"},
        {6, "Invalid handle"},
        {123, "Invalid service name"},
        {87, "Invalid Parameter"},
        {1057, "User account doesn't exist"},
        {1052, "Invalid service control code"},
        {3, "Path not found"},
        {1056, "Service already running"},
        {1061, "Service can't accept control"},
        {1055, "The database is locked"},
        {1075, "Depends on nonexistant service"},
        {1068, "Depends on service that failed"},
        {1058, "Service has been disabled"},
        {1060, "Service doesn't exist"},
        {1073, "Service already exists"},
        {1069, "Service couldn't be logged on"},
        {1072, "Service marked for deletion"},
        {1054, "Couldn't create thread"},
        {1062, "Service hasn't been started"},
        {1053, "Service timed out"},
        {9997, "Buffer too small"},
        {9997, "No device handle"},
        {9998, "Can't connect to Service Control Manager"},
        {9999, "An unexpected error occured"},
    };
    for (const auto& [code, text] : kTexts) {
        if (code == ErrorNum) return text;
    }
    // An unlisted code gets the same text as 9999.
    return "An unexpected error occured";
}

bool InstallDriverFirstStart(const platform::FuseChecks& checks) {
    return platform::InstallInfDriver({}, nullptr, checks);
}

// The steps do not depend on each other's results: Start still tries to load the module when no
// loader or helper was found.
void StartDriverService(TSysDriver& driver) {
    driver.OpenSCM();
    driver.Install({});
    driver.Start();
}

}  // namespace zavu
