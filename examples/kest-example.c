/*
 * A program built against the installed kest library:
 *
 *     kest-example CONFIG KEY [LOGFILE [USER PASSWORD]]
 *
 * prints the value of KEY in the key-value file CONFIG; with USER and
 * PASSWORD adds that user (or gives an existing one that password); prints
 * the local users of /etc/passwd, then adds one event to the event log file
 * LOGFILE (default /var/log/kestsys.log) and prints every event the file
 * holds. A failed call prints its library error code and what it means.
 */
#include <kest/kest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What went wrong in the call that just failed, as a person reads it. */
static void report_failure(const char *what) {
    int code = KLIBErrGet();
    fprintf(stderr, "%s failed: error 0x%04X (%s)\n", what, code, KLIBErrText(code));
}

static int show_key(const char *path, const char *key) {
    char value[256];
    int found = KLIBFileGetKeyValue(path, key, value, sizeof value, 0);
    if (found < 0) {
        report_failure("reading the key-value file");
        return -1;
    }
    if (found == 0)
        printf("%s: no %s\n", path, key);
    else
        printf("%s: %s = %s\n", path, key, value);
    return 0;
}

static int show_users(void) {
    KESTLOCALUSERINFO *head = NULL;
    int count = KESTLocalUserInfoEnum(&head);
    if (count < 0) {
        report_failure("listing the users");
        return -1;
    }
    printf("%d local users\n", count);
    for (const KESTLOCALUSERINFO *user = head; user != NULL; user = user->next)
        printf("  %s (uid %d, gid %d)\n", user->szName, (int)user->uid, (int)user->gid);
    KESTLocalUserInfoFree(&head);
    return 0;
}

/* The password's hashes (Unix and Samba) need the configured code page. */
static int set_user(const char *name, const char *password) {
    KESTUSER *user = NULL;
    KESTUSER *old = NULL;
    int exists = KESTUserGet(name, &old) == 0;
    KESTUserFree(old);
    if (KESTUserAlloc(&user, name, password, -1, -1, "made by kest-example", NULL, "/bin/sh", 0, NULL, 0) != 0 ||
        KESTUserSet(exists ? name : NULL, user) != 0) {
        report_failure(exists ? "setting the user's password" : "adding the user");
        KESTUserFree(user);
        return -1;
    }
    KESTUserFree(user);
    printf("%s the user %s\n", exists ? "set the password of" : "added", name);
    return 0;
}

/* The file's integers are big-endian (kest/eventlog.h). */
static unsigned be16(const unsigned char *p) { return (unsigned)p[0] << 8 | p[1]; }
static uint32_t be32(const unsigned char *p) { return (uint32_t)be16(p) << 16 | be16(p + 2); }

static void show_record(const unsigned char *record) {
    unsigned lengths[6] = {be16(record + 8), be16(record + 10), be16(record + 16),
                           be16(record + 18), be16(record + 20), be16(record + 22)};
    const char *text = (const char *)record + 24;
    printf("  level %u, event 0x%08lX", be16(record + 2), (unsigned long)be32(record + 12));
    for (int i = 0; i < 6; ++i) {
        printf("%s%.*s", i == 0 ? ": " : " | ", (int)lengths[i], text);
        text += lengths[i];
    }
    putchar('\n');
}

static int show_events(const char *path) {
    if (KESTLogWrite(path, 1, 0x11100001u, "kest-example", "ran", "", "") != 0) {
        report_failure("writing to the event log");
        return -1;
    }
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        return -1;
    }
    unsigned char *ring = NULL;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 16 && fseek(file, 0, SEEK_SET) == 0 &&
        (ring = malloc((size_t)size)) != NULL && fread(ring, 1, (size_t)size, file) != (size_t)size)
        size = -1;
    fclose(file);
    if (ring == NULL || size < 16 || memcmp(ring, "KEST", 4) != 0) {
        fprintf(stderr, "%s is no event log\n", path);
        free(ring);
        return -1;
    }
    printf("events in %s:\n", path);
    uint32_t offset = be32(ring + 8), end = be32(ring + 12);
    /* Records run from start to end, wrapping to offset 16 at a zero length. */
    while (offset != end) {
        if (offset + 2 > (uint32_t)size || be16(ring + offset) == 0) {
            if (offset == 16) break;
            offset = 16;
            continue;
        }
        unsigned length = be16(ring + offset);
        if (length < 24 || offset + length > (uint32_t)size) break;
        show_record(ring + offset);
        offset += length;
    }
    free(ring);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc == 5 || argc > 6) {
        fprintf(stderr, "usage: kest-example CONFIG KEY [LOGFILE [USER PASSWORD]]\n");
        return 2;
    }
    int failed = show_key(argv[1], argv[2]) < 0;
    if (argc == 6) failed |= set_user(argv[4], argv[5]) < 0;
    failed |= show_users() < 0;
    failed |= show_events(argc >= 4 ? argv[3] : "/var/log/kestsys.log") < 0;
    return failed;
}
