// kest-verify-package DIR: checks an unpacked update package with the
// installed keys and policy before anything of it is run, as the
// appliance's interface does before it starts the package's updater.
// Exit 0 when it may be run; 26 with the reason on standard error when not;
// 2 on a wrong command line.
#include <cstdio>
#include <cstring>

#include <kest/error.h>
#include <kest/package.h>

namespace {

constexpr int kRefused = 26;  // the updater's own code for a refused package

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: kest-verify-package DIR\n"
                 "Checks the update package unpacked in DIR (its manifest, signature and\n"
                 "files, the package's own updater among them) with the keys in\n"
                 "/etc.defaults/update_keys and the update_require_signed policy.\n"
                 "Exit status: 0 the package may be run, 26 refused (the reason on\n"
                 "standard error), 2 usage.\n");
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        usage(stderr);
        return 2;
    }
    char reason[512];
    if (KESTPackageVerify(argv[1], reason, sizeof reason) != 0) {
        std::fprintf(stderr, "kest-verify-package: %s: refused: %s\n", argv[1], reason);
        return kRefused;
    }
    std::printf("kest-verify-package: %s: the package may be run\n", argv[1]);
    return 0;
}
