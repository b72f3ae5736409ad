// Test programs start here: refuse to run outside the appliance sandbox, so
// a test started by hand cannot touch the host's /etc, /tmp or devices.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!kest::testing::in_sandbox()) {
        std::fprintf(stderr,
                     "%s: must run inside the appliance sandbox: tools/kest-sandbox --fresh build/sandbox -- %s\n"
                     "(or through ctest)\n",
                     argv[0], argv[0]);
        return 2;
    }
    kest::log::capture(true);
    return RUN_ALL_TESTS();
}
