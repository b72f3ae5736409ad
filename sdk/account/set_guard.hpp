// Internal: owning guards for the open sets of the account databases.
#pragma once

#include <kest/group.h>
#include <kest/share.h>
#include <kest/user.h>

#include <utility>

namespace kest::account {

// Owns an open set; closes it with `Close` unless released.
template <typename Set, auto Close>
class SetGuard {
public:
    SetGuard() = default;
    explicit SetGuard(Set *set) : set_(set) {}
    SetGuard(const SetGuard &) = delete;
    SetGuard &operator=(const SetGuard &) = delete;
    ~SetGuard() { Close(set_); }

    Set *get() const { return set_; }
    Set *&ref() { return set_; }  // for the open operations that replace it
    explicit operator bool() const { return set_ != nullptr; }
    Set *release() { return std::exchange(set_, nullptr); }

private:
    Set *set_ = nullptr;
};

using GroupSet = SetGuard<KESTGROUPDB, KESTGroupDBClose>;
using ShareSet = SetGuard<KESTSHAREDB, KESTShareDBClose>;
using UserSet = SetGuard<KESTUSERDB, KESTUserDBClose>;

}  // namespace kest::account
