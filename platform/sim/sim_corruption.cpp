/*
 * Makes a simulated MTD device file read back wrong once, right after its next writer closes it.
 * arm_corruption fills one static Slot per device and adds an inotify watch. The first arm also
 * installs a SIGIO handler on a non-blocking, O_ASYNC inotify descriptor. The handler drains
 * events, marks a slot written on IN_MODIFY, and on the later IN_CLOSE_WRITE disarms it and
 * inverts one byte. Slots are plain data because the signal handler reads and changes them.
 */
#include "platform/sim/sim_corruption.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace kest::sim {

namespace {

// One slot per simulated device, /dev/mtd0 to /dev/mtd7. The signal handler
// reads them, so they hold only plain data.
constexpr int kSlots = 8;

struct Slot {
    // The handler skips a slot while this is 0, so each arm sets up exactly one corruption.
    volatile sig_atomic_t armed;
    // Set by a modify event, so that only a close after a real write triggers the corruption.
    volatile sig_atomic_t written;
    int watch;
    uint32_t offset;
    dev_t faults_dev;
    ino_t faults_ino;
    char device_path[64];
    char faults_path[256];
};

Slot slots[kSlots];
int notify_fd = -1;

// The faults file must still be the one seen when arming (same device and inode); otherwise
// nothing is changed. The byte is XORed with 0xFF, so 0x00 becomes 0xFF and 0x5A becomes 0xA5.
void corrupt(const Slot &slot) {
    struct stat faults;
    if (::stat(slot.faults_path, &faults) != 0 || faults.st_dev != slot.faults_dev || faults.st_ino != slot.faults_ino)
        return;
    int fd = ::open(slot.device_path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char byte;
    if (::pread(fd, &byte, 1, slot.offset) == 1) {
        byte = static_cast<unsigned char>(byte ^ 0xFF);
        (void)!::pwrite(fd, &byte, 1, slot.offset);
    }
    ::close(fd);
}

// Reads every queued event. Runs in the signal handler: system calls on
// plain data only.
void drain_events() {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = ::read(notify_fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue ends the loop with -1 (EAGAIN) instead
        // of waiting inside the handler.
        if (got <= 0) return;
        for (char *at = buffer; at < buffer + got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(at);
            for (Slot &slot : slots) {
                if (!slot.armed || slot.watch != event->wd) continue;
                if (event->mask & IN_MODIFY) slot.written = 1;
                // Opening read-write and closing without writing (an erase or
                // a lock request) is no write.
                if ((event->mask & IN_CLOSE_WRITE) && slot.written) {
                    // Disarmed before corrupt runs, so a second close, or the handler running
                    // again, cannot invert the byte back.
                    slot.armed = 0;
                    corrupt(slot);
                }
            }
            // Each event is followed by its name of len bytes, so the next event starts past both.
            at += sizeof(struct inotify_event) + event->len;
        }
    }
}

void on_notify(int) {
    // The handler's system calls can overwrite errno, which the interrupted code may be about to
    // read.
    int saved = errno;
    drain_events();
    errno = saved;
}

bool ensure_notify() {
    if (notify_fd >= 0) return true;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    struct sigaction action {};
    action.sa_handler = on_notify;
    // SA_RESTART lets system calls interrupted by SIGIO resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // F_SETOWN sends SIGIO to this process, and O_ASYNC makes the descriptor raise it when events
    // queue. Any failure leaves notify_fd unset, so the next arm tries again.
    if (::sigaction(SIGIO, &action, nullptr) != 0 || ::fcntl(fd, F_SETOWN, ::getpid()) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_ASYNC) != 0) {
        ::close(fd);
        return false;
    }
    notify_fd = fd;
    return true;
}

bool copy_text(char *to, size_t size, const std::string &from) {
    // Refuses a string that would be cut short; size counts the terminating NUL, so the 64-byte
    // device_path holds at most 63 characters.
    if (from.size() >= size) return false;
    std::snprintf(to, size, "%s", from.c_str());
    return true;
}

}  // namespace

bool arm_corruption(int device, const std::string &device_path, uint32_t offset, const std::string &faults_path) {
    if (device < 0 || device >= kSlots) return false;
    Slot &slot = slots[device];
    // Disarmed first, so the handler ignores the slot while its fields change; armed is set again
    // only after every field is filled.
    slot.armed = 0;
    if (!ensure_notify()) return false;
    // Events of what happened before (the erase itself) must not count as the write.
    drain_events();
    struct stat faults;
    if (::stat(faults_path.c_str(), &faults) != 0) return false;
    if (!copy_text(slot.device_path, sizeof slot.device_path, device_path) ||
        !copy_text(slot.faults_path, sizeof slot.faults_path, faults_path))
        return false;
    int watch = ::inotify_add_watch(notify_fd, device_path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    if (watch < 0) return false;
    slot.watch = watch;
    slot.offset = offset;
    slot.faults_dev = faults.st_dev;
    slot.faults_ino = faults.st_ino;
    slot.written = 0;
    slot.armed = 1;
    return true;
}

void disarm_corruption(int device) {
    if (device >= 0 && device < kSlots) slots[device].armed = 0;
}

void disarm_all_corruption() {
    for (Slot &slot : slots) slot.armed = 0;
}

}  // namespace kest::sim
