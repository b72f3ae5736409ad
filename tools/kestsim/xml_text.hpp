// Text for XML and HTML: the SVG picture of the flash and the gate's JUnit
// file and report.
#pragma once

#include <string>

namespace kest::kestsim {

// Text as XML character data or attribute value. Partition names are
// whatever bytes the FIS directory holds: bytes that are no valid UTF-8 or
// control characters XML cannot carry are shown as \xNN.
std::string xml_text(const std::string &text);

}  // namespace kest::kestsim
