#include <cstdio>

#include "platform/platform.hpp"
#include "updater/updater.hpp"

// Exit status when the program refuses to start at all.
constexpr int kNotOnAppliance = 125;

int main(int argc, char *argv[]) {
    // Before anything is written: the build on the simulated kernel would
    // otherwise write the host's status file, update log and locks.
    if (!kest::platform::on_appliance()) {
        std::fprintf(stderr, "%s: runs only inside the appliance sandbox (tools/kest-sandbox)\n", argv[0]);
        return kNotOnAppliance;
    }
    return UPDTMain(argc, argv);
}
