// Internal: read-back corruption of a simulated MTD partition.
//
// A regular file keeps what write(2) puts in it, so a flash that reads back
// wrong is made by changing the device file right after its writer closes
// it: an inotify watch on the file raises SIGIO in this process, and the
// handler inverts one byte. A signal to the process that did the close is
// handled before close(2) returns to it; one raised by a child's close (dd)
// is handled before that child can be waited for.
#pragma once

#include <cstdint>
#include <string>

namespace kest::sim {

// After the next write to `device_path` (/dev/mtd`device`), inverts the byte
// at `offset` when that writer closes it; once. Nothing happens if
// `faults_path` has been removed or replaced meanwhile (the appliance root
// was reset). False when the watch cannot be set up.
bool arm_corruption(int device, const std::string &device_path, uint32_t offset, const std::string &faults_path);

// Cancels a pending corruption of one device, or of all.
void disarm_corruption(int device);
void disarm_all_corruption();

}  // namespace kest::sim
