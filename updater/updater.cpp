// The updater's entry. The run sequence arrives with the update driver; until
// then the program only says so.
#include "updater/updater.hpp"

#include <cstdio>

int UPDTMain(int, char *argv[]) {
    std::fprintf(stderr, "%s: the update run sequence is not built yet\n", argv[0]);
    return 1;
}
