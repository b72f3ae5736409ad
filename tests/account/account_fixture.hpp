// Test support: a small appliance account set-up for the group and share
// database tests.
#pragma once

#include <kest/group.h>
#include <kest/share.h>

#include <string>

#include "common/appliance.hpp"
#include "sdk/account/set_guard.hpp"

namespace kest::testing {

// Users root, admin (1024), guest (1025), alice, bob, Carol and nobody;
// groups root, smmsp (25, admin), users (100) and staff (500); a
// description for users and staff; smb.conf with only [global]; Samba off.
void write_account_files();

// Makes the appliance a member of the domain CORP with Samba running, with
// the domain groups and users given (one name per line, "name:").
void join_domain(const std::string &domain_groups, const std::string &domain_users);

using GroupDb = kest::account::GroupSet;
using ShareDb = kest::account::ShareSet;
using UserDb = kest::account::UserSet;

}  // namespace kest::testing
