/* A C11 program that links the library: sets and reads the error state and
 * calls operations of several headers. */
#include <kest/kest.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    if (KLIBErrGet() != 0 || KLIBErrFileGet() != NULL) {
        fprintf(stderr, "fresh error state is not empty\n");
        return 1;
    }
    KLIBErrSetEx(ERR_KLIB_NOT_FOUND, "c_api_check.c", 12);
    if (KLIBErrGet() != 0x2000 || strcmp(KLIBErrFileGet(), "c_api_check.c") != 0 || KLIBErrLineGet() != 12) {
        fprintf(stderr, "error state not as set\n");
        return 1;
    }
    KLIBErrBacktraceFree();
    /* The rsync account steps are C operations too; a missing name is refused
     * before any file is touched. */
    if (NetBackupSetAuthUser(NULL, NULL, KEST_NETBKP_OP_ADD) != -1 || KLIBErrGet() != 0x0D00 ||
        NetBackupSetRsyncdSecrets(NULL, NULL, NULL) != -1 || NetBackupDelSecret(NULL) != -1) {
        fprintf(stderr, "rsync account steps accepted missing names\n");
        return 1;
    }
    puts("c api: error state set and read");
    return 0;
}
