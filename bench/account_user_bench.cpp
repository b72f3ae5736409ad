// The user database: a look-up of one user by name from a whole small
// program against getent passwd NAME (both processes started the same way),
// look-ups of a user and of a group in the same process against getpwnam and
// getgrnam at 2,000 and 20,000 entries,
// and the build of the record files from the text files at 200, 2,000 and
// 20,000 users against plain reads of the same files. The build is timed in
// CPU time: closing a record file syncs it to the disk, a fixed wait per file
// that /tmp in memory does not have. Its fixed part (creating five files)
// makes the ratio fall as the size grows; a ratio that grew would show a
// build worse than linear.
#include <fcntl.h>
#include <grp.h>
#include <kest/account.h>
#include <kest/group.h>
#include <kest/lock.h>
#include <pwd.h>
#include <kest/unicode.h>
#include <kest/user.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench.hpp"

namespace kest::bench {
namespace {

constexpr int kLookupUsers = 2000;
constexpr int kLookupSizes[] = {2000, 20000};
constexpr int kBuildSizes[] = {200, 2000, 20000};
constexpr const char *kLivePrefix = "/tmp/.db.user";
constexpr const char *kBuildPrefix = "/tmp/.db.user.bench";
constexpr const char *kSuffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"};
constexpr const char *kTextFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf",
                                      "/usr/kest/etc/private/smbpasswd"};

std::string user_name(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "user%05d", number);
    return text;
}

void remove_set(const char *prefix) {
    for (const char *suffix : kSuffixes) ::unlink((std::string(prefix) + suffix).c_str());
}

// The four account text files with root, admin and `users` users above them,
// as the appliance writes them. Returns the name of the last user.
std::string write_accounts(int users) {
    const std::string hash = "$1$ab$5dsGzETBAfnA3bRqkRUyV/";
    const std::string lm(32, 'A'), nt(32, 'B');
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100::/var/services/homes/admin:/bin/sh\n";
    std::string shadow = "root:*:10933:0:99999:7:::\nadmin:" + hash + ":19000:0:99999:7:::\n";
    std::string misc = "#$_@UID__INDEX@_$1024$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n";
    std::string smb = "admin:1024:" + lm + ":" + nt + ":[U          ]:LCT-00000001:\n";
    std::string last;
    for (int i = 0; i < users; ++i) {
        last = user_name(i);
        std::string uid = std::to_string(1026 + i);
        passwd += last + ":x:" + uid + ":100::/var/services/homes/" + last + ":/bin/csh\n";
        shadow += last + ":" + hash + ":19000:0:99999:7:::\n";
        misc += last + ":0:\n";
        smb += last + ":" + uid + ":" + lm + ":" + nt + ":[U          ]:LCT-00000001:\n";
    }
    std::filesystem::create_directories("/usr/kest/etc/private");
    write_file("/etc/passwd", passwd);
    write_file("/etc/shadow", shadow);
    write_file("/etc/kestuser.conf", misc);
    write_file("/usr/kest/etc/private/smbpasswd", smb);
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    return last;
}

// /etc/group with `groups` groups of two members each above the system
// groups, and its descriptions; the user files hold a few users. Returns
// the name of the last group.
std::string write_groups(int groups) {
    write_accounts(4);
    std::string text = "#$_@GID__INDEX@_$65536$\nroot:x:0:\nsmmsp:x:25:\nusers:x:100:\n";
    std::string last;
    for (int i = 0; i < groups; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "group%05d", i);
        last = name;
        text += last + ":x:" + std::to_string(65536 + i) + ":nobody,user00001,user00002,nobody\n";
    }
    write_file("/etc/group", text);
    write_file("/etc/group_desc", "");
    for (const char *suffix : {".name.0844", ".id.0844", ".desc.0844"})
        ::unlink((std::string("/tmp/.db.group") + suffix).c_str());
    return last;
}

// The steady state of look-ups in one process: the first builds the record
// set, and once its files are older than the moment in which a change could
// hide (see sdk/account/kept_open_set.hpp) the next keeps it open.
template <typename LookUp>
void settle(LookUp look_up) {
    look_up();
    ::usleep(150000);
    look_up();
}

// What a look-up of a user by name does: the name upper-cased, the password
// lock held shared, the live set opened (checked against the text files),
// the user read, the set closed.
void user_get(const std::string &name) {
    char upper[KEST_USER_UPPER_NAME_SIZE];
    if (KLIBUnicodeUTF8StrUpper(name.c_str(), upper, sizeof upper) <= 0) fail("upper-casing " + name);
    if (KLIBFileLock(KLIB_LOCK_PW | KLIB_LOCK_SH_NB, 5) != 0) fail("password lock");
    KESTUSERDB *db = KESTUserDBOpen();
    if (!db) fail("KESTUserDBOpen");
    KESTUSER *user = nullptr;
    if (KESTUserDBGet(db, upper, &user) != 0) fail("KESTUserDBGet " + name);
    benchmark::DoNotOptimize(user->uid);
    KESTUserFree(user);
    KESTUserDBClose(db);
    KLIBFileUnlock(KLIB_LOCK_PW);
}

// Reads every line of the text files, as any build must.
void read_text_files() {
    char *line = nullptr;
    size_t capacity = 0;
    size_t bytes = 0;
    for (const char *path : kTextFiles) {
        FILE *in = std::fopen(path, "re");
        if (!in) fail(std::string("cannot open ") + path);
        ssize_t length;
        while ((length = ::getline(&line, &capacity, in)) >= 0) bytes += static_cast<size_t>(length);
        std::fclose(in);
    }
    std::free(line);
    benchmark::DoNotOptimize(bytes);
}

}  // namespace

KEST_BENCH_REGISTER(account_user) {
    const std::string lookup_size = std::to_string(kLookupUsers);
    // A whole process against a whole process: a small program looking the
    // user up through the library (KESTUserGet) against getent scanning
    // /etc/passwd, both started without a shell, their output to /dev/null.
    reference("ref/getent_passwd_process/" + lookup_size, [](benchmark::State &state) {
        std::string last = write_accounts(kLookupUsers);
        for (auto _ : state) run({"/usr/bin/getent", "passwd", last}, {nullptr, "/dev/null"});
    });
    figure({"account/user_get_process/" + lookup_size, "ref/getent_passwd_process/" + lookup_size,
            [](benchmark::State &state) {
                std::string last = write_accounts(kLookupUsers);
                remove_set(kLivePrefix);
                user_get(last);  // builds the record files once
                for (auto _ : state) run({KEST_BENCH_USER_GET, last}, {nullptr, "/dev/null"});
            }});

    // In the same process: KESTUserGet and KESTGroupGet (keyed look-ups in
    // the record set the process keeps open, each file re-checked with one
    // stat) against glibc's getpwnam and getgrnam scanning the text files.
    // The scan grows with the file and the keyed look-up must not, so the
    // limit is tighter at the larger size.
    for (int entries : kLookupSizes) {
        const std::string size = std::to_string(entries);
        const double limit = entries >= 20000 ? 0.1 : 0.5;
        // The last user is a scan's worst case, the one in the middle its
        // average; the keyed look-up is held to the limit at both.
        for (const bool middle : {false, true}) {
            const std::string which = middle ? "_middle" : "";
            auto wanted = [entries, middle] {
                std::string last = write_accounts(entries);
                return middle ? user_name(entries / 2) : last;
            };
            reference("ref/getpwnam" + which + "/" + size, [wanted](benchmark::State &state) {
                const std::string name = wanted();
                for (auto _ : state) {
                    struct passwd *entry = ::getpwnam(name.c_str());
                    if (!entry) fail("getpwnam " + name);
                    benchmark::DoNotOptimize(entry->pw_uid);
                }
            }, Clock::kCpu);
            figure({"account/user_get" + which + "/" + size, "ref/getpwnam" + which + "/" + size,
                    [wanted](benchmark::State &state) {
                        const std::string name = wanted();
                        remove_set(kLivePrefix);
                        settle([&name] {
                            KESTUSER *user = nullptr;
                            if (KESTUserGet(name.c_str(), &user) != 0) fail("KESTUserGet " + name);
                            KESTUserFree(user);
                        });
                        for (auto _ : state) {
                            KESTUSER *user = nullptr;
                            if (KESTUserGet(name.c_str(), &user) != 0) fail("KESTUserGet " + name);
                            benchmark::DoNotOptimize(user->uid);
                            KESTUserFree(user);
                        }
                    },
                    limit});
        }
        reference("ref/getgrnam/" + size, [entries](benchmark::State &state) {
            std::string last = write_groups(entries);
            for (auto _ : state) {
                struct group *entry = ::getgrnam(last.c_str());
                if (!entry) fail("getgrnam " + last);
                benchmark::DoNotOptimize(entry->gr_gid);
            }
        }, Clock::kCpu);
        figure({"account/group_get/" + size, "ref/getgrnam/" + size, [entries](benchmark::State &state) {
                    std::string last = write_groups(entries);
                    settle([&last] {
                        KESTGROUP *group = nullptr;
                        if (KESTGroupGet(last.c_str(), &group) != 0) fail("KESTGroupGet " + last);
                        std::free(group);
                    });
                    for (auto _ : state) {
                        KESTGROUP *group = nullptr;
                        if (KESTGroupGet(last.c_str(), &group) != 0) fail("KESTGroupGet " + last);
                        benchmark::DoNotOptimize(group->gid);
                        std::free(group);
                    }
                }, limit});
    }

    for (int users : kBuildSizes) {
        const std::string size = std::to_string(users);
        reference("ref/read_account_files/" + size, [users](benchmark::State &state) {
            write_accounts(users);
            for (auto _ : state) read_text_files();
        }, Clock::kCpu);
        figure({"account/user_db_build/" + size, "ref/read_account_files/" + size, [users](benchmark::State &state) {
                    write_accounts(users);
                    for (auto _ : state) {
                        remove_set(kBuildPrefix);
                        KESTUSERDB *db = nullptr;
                        if (KESTUserDBOpenFile(&db, kBuildPrefix) != 1) fail("building the record files");
                        KESTUserDBClose(db);
                    }
                    remove_set(kBuildPrefix);
                }});
    }
}

}  // namespace kest::bench
