// Adding users in one KESTUserSetBatch against shadow-utils adding the
// same users to the same account files, at 200 and 2,000 users: `newusers`
// (PAM's password step a pam_permit, so it only adds the accounts) followed
// by `chpasswd -c MD5` (every password hashed as ours, MD5 crypt, and the
// shadow file rewritten once). Debian's newusers with pam_unix as its
// password step rewrites and syncs the shadow file through PAM for every
// user, a cost no batch needs, so that is not the reference. Both start every
// round from the same files with no record cache, and both make the users'
// home folders; the programs are started without a shell.
#include <kest/account.h>
#include <kest/user.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench.hpp"

namespace kest::bench {
namespace {

constexpr int kSizes[] = {200, 2000};
constexpr const char *kHomes = "/tmp/bench.homes";

std::string user_name(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "user%05d", number);
    return text;
}

// The account files as a freshly set up appliance has them, with no cache.
void fresh_accounts() {
    if (std::system("rm -rf /tmp/.db.user* /tmp/.db.group* /tmp/.db.kestshare* /tmp/bench.homes && "
                    "mkdir -p /usr/kest/etc/private /etc/pam.d") != 0)
        fail("cannot clear the record files");
    ::mkdir(kHomes, 0755);
    write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                              "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n");
    write_file("/etc/shadow", "root:*:10933:0:99999:7:::\nadmin:*:19000:0:99999:7:::\n");
    write_file("/etc/group", "root:x:0:\nsmmsp:x:25:admin\nusers:x:100:\n");
    write_file("/etc/gshadow", "root:*::\nsmmsp:*::\nusers:*::\n");
    write_file("/etc/group_desc", "");
    write_file("/etc/kestuser.conf", "#$_@UID__INDEX@_$1024$\n");
    write_file("/usr/kest/etc/private/smbpasswd", "");
    write_file("/etc/kestinfo.conf", "codepage=\"enu\"\n");
    write_file("/usr/kest/etc/smb.conf", std::string("[global]\n\tworkgroup = WORKGROUP\n[homes]\n\tpath=") + kHomes +
                                             "\n\tguest ok=no\n\twriteable=yes\n");
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
}

void register_size(int users) {
    const std::string size = std::to_string(users);
    reference("ref/newusers/" + size, [users](benchmark::State &state) {
        std::string input, passwords;
        for (int i = 1; i <= users; ++i) {
            input += user_name(i) + ":pw" + std::to_string(i) + "::100::" + kHomes + "/" + user_name(i) + ":/bin/sh\n";
            passwords += user_name(i) + ":pw" + std::to_string(i) + "\n";
        }
        write_file("/tmp/bench.newusers", input);
        write_file("/tmp/bench.chpasswd", passwords);
        // Another figure may have emptied /etc since (the whole update lays
        // out a fresh appliance).
        fresh_accounts();
        write_file("/etc/pam.d/newusers", "auth sufficient pam_rootok.so\naccount required pam_permit.so\n"
                                          "password required pam_permit.so\n");
        for (auto _ : state) {
            state.PauseTiming();
            fresh_accounts();
            state.ResumeTiming();
            run({"/usr/sbin/newusers", "/tmp/bench.newusers"});
            run({"/usr/sbin/chpasswd", "-c", "MD5"}, {"/tmp/bench.chpasswd"});
        }
    });
    figure({"account/user_set_batch/" + size, "ref/newusers/" + size, [users](benchmark::State &state) {
                std::vector<KESTUSER *> records;
                for (int i = 1; i <= users; ++i) {
                    KESTUSER *user = nullptr;
                    if (KESTUserAlloc(&user, user_name(i).c_str(), ("pw" + std::to_string(i)).c_str(), -1, 100, "",
                                      "", "/bin/sh", 0, "", 0) != 0)
                        fail("cannot make a user record");
                    records.push_back(user);
                }
                std::vector<const char *> old_names(records.size(), nullptr);
                for (auto _ : state) {
                    state.PauseTiming();
                    fresh_accounts();
                    state.ResumeTiming();
                    if (KESTUserSetBatch(old_names.data(), records.data(), users) != 0) fail("the batch failed");
                }
                for (KESTUSER *user : records) KESTUserFree(user);
            }, 1.0});
}

}  // namespace
}  // namespace kest::bench

KEST_BENCH_REGISTER(user_set_batch) {
    for (int users : kest::bench::kSizes) kest::bench::register_size(users);
}
