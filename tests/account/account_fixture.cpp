/*
 * Writes the fixed account set the group and share tests start from: seven passwd users, empty
 * shadow, kestuser.conf and smbpasswd, four groups with two descriptions, a workgroup smb.conf and
 * Samba off. join_domain then rewrites smb.conf and kestinfo.conf for domain CORP and stores the
 * domain group and user lists it is given.
 */
#include "account/account_fixture.hpp"

namespace kest::testing {

void write_account_files() {
    write_file("/etc/passwd",
               "root:x:0:0:root:/root:/bin/sh\n"
               "nobody:x:65534:65534:nobody:/:/bin/false\n"
               "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n"
               "guest:x:1025:100::/nonexist:/bin/false\n"
               "alice:x:1026:100::/var/services/homes/alice:/bin/sh\n"
               "bob:x:1027:100::/var/services/homes/bob:/bin/sh\n"
               "Carol:x:1028:100::/var/services/homes/Carol:/bin/sh\n");
    write_file("/etc/shadow", "");
    write_file("/etc/kestuser.conf", "");
    write_file("/usr/kest/etc/private/smbpasswd", "");
    // The staff members include ghost, who has no passwd line, and Alice next to alice, so tests
    // meet unknown names and names that differ only in case.
    write_file("/etc/group",
               "root:x:0:\n"
               "smmsp:x:25:admin\n"
               "users:x:100:\n"
               "staff:x:500:alice,ghost,nobody,Alice\n");
    // The staff description contains a colon of its own after the first separator.
    write_file("/etc/group_desc", "users:All users\nstaff:The staff:with a colon\n");
    write_file("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n\tsecurity = user\n");
    write_file("/etc/kestinfo.conf", "runsamba=\"no\"\n");
}

void join_domain(const std::string &domain_groups, const std::string &domain_users) {
    write_file("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = CORP\n\tsecurity = domain\n");
    write_file("/etc/kestinfo.conf", "runsamba=\"yes\"\n");
    write_file("/usr/kest/etc/private/domain_group", domain_groups);
    write_file("/usr/kest/etc/private/domain_user", domain_users);
}

}  // namespace kest::testing
