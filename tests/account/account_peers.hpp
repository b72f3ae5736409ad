// Test support: the peers that read the account files the library writes
// (glibc getent, shadow-utils pwck/grpck, Samba pdbedit), run in the sandbox.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/appliance.hpp"

namespace kest::testing {

// Runs a shell command; returns its exit status and its output.
inline int run_peer(const std::string &command, std::string &output) {
    const std::string out = "/tmp/peer.out";
    int status = std::system((command + " > " + out + " 2>&1").c_str());
    output = read_file(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool has_tool(const char *path) { return ::access(path, X_OK) == 0; }

// Checks the passwd, shadow and group files with getent, pwck -r and
// grpck -r; every complaint but missing home folders is a failure. The gid
// counter line that starts /etc/group is the appliance's own and is left
// out of grpck's copy.
inline void expect_account_files_valid() {
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    std::string output;
    EXPECT_EQ(0, run_peer("getent passwd > /dev/null && getent shadow > /dev/null", output)) << output;
    if (file_exists("/etc/group")) {
        EXPECT_EQ(0, run_peer("getent group > /dev/null", output)) << output;
    }
    if (has_tool("/usr/sbin/pwck")) {
        run_peer("pwck -r /etc/passwd /etc/shadow", output);
        for (const char *complaint : {"invalid", "no matching", "duplicate", "bad"})
            EXPECT_EQ(std::string::npos, output.find(complaint)) << output;
    }
    if (has_tool("/usr/sbin/grpck") && file_exists("/etc/group")) {
        run_peer("grep -v '^#' /etc/group > /tmp/group.check && grpck -r /tmp/group.check", output);
        for (const char *complaint : {"invalid", "duplicate", "bad"})
            EXPECT_EQ(std::string::npos, output.find(complaint)) << output;
    }
}

// The users and NT hashes pdbedit reads from the Samba password file, one
// "name:uid:LM:NT:flags:LCT" line each; empty when pdbedit is not installed.
inline std::string pdbedit_users() {
    if (!has_tool("/usr/bin/pdbedit")) return "";
    write_file("/tmp/samba/smb.conf",
               "[global]\n"
               "passdb backend = smbpasswd:/usr/kest/etc/private/smbpasswd\n"
               "private dir = /tmp/samba\nlock directory = /tmp/samba\nstate directory = /tmp/samba\n"
               "cache directory = /tmp/samba\npid directory = /tmp/samba\nncalrpc dir = /tmp/samba\n");
    std::string output;
    EXPECT_EQ(0, run_peer("pdbedit -s /tmp/samba/smb.conf -L -w", output)) << output;
    return output;
}

}  // namespace kest::testing
