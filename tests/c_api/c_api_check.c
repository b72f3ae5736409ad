/* A C11 program that links the library: sets and reads the error state. */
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
    puts("c api: error state set and read");
    return 0;
}
