// Internal: an errno value in words for the log, also the codes a Linux
// driver lets out of the kernel that the C library has no text for.
#pragma once

#include <string>

namespace kest {

// strerror's text; for the kernel's internal codes (512 and up, e.g. 524
// ENOTSUPP that some MTD drivers return for an unsupported request) the
// kernel's name and meaning instead of "Unknown error 524".
std::string errno_text(int error);

}  // namespace kest
