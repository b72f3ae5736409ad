// Internal: the rules account, group and share names share, and their keys.
#pragma once

#include <cstring>

namespace kest::account {

// True for a name that may be written: not empty, at most `max_chars`
// characters, not starting with a space or '-', not ending with a space,
// and every byte a letter, a digit, '.', '-', '_', a space or above 0x7F.
bool name_is_valid(const char *name, int max_chars);

// A name of the form "DOMAIN\account" belongs to a Windows domain.
inline bool is_domain_name(const char *name) { return std::strchr(name, '\\') != nullptr; }

// Upper-cases `name` into `key` of `size` bytes. Returns the key length with
// its NUL (the length a record key has), or -1 when the name cannot be
// upper-cased, is empty or does not fit (0x0D00 or the upper-casing code).
int upper_key(const char *name, char *key, int size);

}  // namespace kest::account
