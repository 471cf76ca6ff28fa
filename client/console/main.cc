// zavuclient: the student program. "zavuclient mount ..." is the scriptable
// client; without it the login window starts (when built with it).
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/console/core/mount_command.h"

#ifdef ZAVU_CLIENT_WINDOW
#include "client/console/ui/client_window.h"
#endif

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "mount") {
        std::vector<std::string> args(argv + 2, argv + argc);
        return zavu::RunMountCommand(args, STDIN_FILENO, std::cout, std::cerr);
    }
    // Before any window: the help must work over ssh, without a display.
    if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << "Usage: zavuclient            the login window\n"
                     "       zavuclient mount ...  the drives without a window:\n\n"
                  << zavu::MountUsage();
        return 0;
    }
#ifdef ZAVU_CLIENT_WINDOW
    return RunClientWindow(argc, argv);
#else
    std::cerr << "zavuclient: this build has no login window; use \"zavuclient mount\" (see "
                 "zavuclient mount --help)\n";
    return 2;
#endif
}
