// kest-bench-user-get NAME: the smallest program that looks a user up by
// name through the library, for the whole-process look-up figure. Prints
// the user's passwd line as getent does; exits 0, or 2 when there is no
// such user (getent's code), 1 on any other failure.
#include <kest/account.h>
#include <kest/error.h>
#include <kest/user.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: kest-bench-user-get NAME\n", stderr);
        return 1;
    }
    KESTUSER *user = nullptr;
    if (KESTUserGet(argv[1], &user) != 0) return KLIBErrGet() == 0x1D00 ? 2 : 1;
    char line[1024];
    int length = KESTUserDBPack(user->szName, user->uid, user->gid, user->szGecos, user->szHomeDir, user->szShell,
                                line, sizeof line);
    KESTUserFree(user);
    if (length < 0) return 1;
    std::puts(line);
    return 0;
}
