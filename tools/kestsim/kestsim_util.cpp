#include "tools/kestsim/kestsim_util.hpp"

#include <sstream>

namespace kest::kestsim {

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace kest::kestsim
