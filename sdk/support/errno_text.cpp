/*
 * Turns an errno value into text for the log. A code found in the kernel-internal table gets that
 * table's fixed name and meaning, and every other value falls through to strerror. The table is
 * searched in a line from its start, and its order does not matter because each code appears in it
 * once.
 */
#include "sdk/support/errno_text.hpp"

#include <cstring>

namespace {

struct KernelCode {
    int code;
    const char *text;
};

// The kernel's codes that should never reach a program, and sometimes do
// (include/linux/errno.h of the kernel).
constexpr KernelCode kKernelCodes[] = {
    {512, "ERESTARTSYS: system call to be restarted (kernel-internal)"},
    {513, "ERESTARTNOINTR: system call to be restarted (kernel-internal)"},
    {514, "ERESTARTNOHAND: system call to be restarted (kernel-internal)"},
    {515, "ENOIOCTLCMD: no such request (kernel-internal)"},
    {516, "ERESTART_RESTARTBLOCK: system call to be restarted (kernel-internal)"},
    {517, "EPROBE_DEFER: driver probe deferred (kernel-internal)"},
    {518, "EOPENSTALE: stale open (kernel-internal)"},
    {519, "ENOPARAM: no such parameter (kernel-internal)"},
    {521, "EBADHANDLE: illegal handle (kernel-internal)"},
    {522, "ENOTSYNC: update synchronisation mismatch (kernel-internal)"},
    {523, "EBADCOOKIE: bad cookie (kernel-internal)"},
    {524, "ENOTSUPP: operation not supported (kernel-internal)"},
    {525, "ETOOSMALL: buffer or request too small (kernel-internal)"},
    {526, "ESERVERFAULT: server fault (kernel-internal)"},
    {527, "EBADTYPE: type not supported (kernel-internal)"},
    {528, "EJUKEBOX: request initiated, try again later (kernel-internal)"},
    {529, "EIOCBQUEUED: I/O queued (kernel-internal)"},
    {530, "ERECALLCONFLICT: conflict with recalled state (kernel-internal)"},
};

}  // namespace

namespace kest {

// A code in the table returns its text. A code not in the table, such as 520, goes to strerror
// like any other value. The result is copied into a std::string, so it stays valid across later
// strerror calls.
std::string errno_text(int error) {
    for (const KernelCode &known : kKernelCodes)
        if (known.code == error) return known.text;
    return std::strerror(error);
}

}  // namespace kest
