#include "tools/kestsim/kestsim_util.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace kest::kestsim {

std::string package_dir_problem(const std::string &root, const std::string &dir) {
    const std::string refused = "refusing package directory [" + dir + "]: ";
    if (dir.empty() || dir.front() != '/') return refused + "it must be an absolute appliance path such as /volume1/upd@te";
    std::vector<std::string> steps;
    std::istringstream in(dir.substr(1));
    for (std::string step; std::getline(in, step, '/');) {
        if (step == "." || step == "..") return refused + "no \".\" or \"..\" steps";
        if (!step.empty()) steps.push_back(step);
    }
    const std::string &volume = steps.empty() ? std::string() : steps.front();
    bool is_volume = volume.size() > 6 && volume.rfind("volume", 0) == 0 &&
                     volume.find_first_not_of("0123456789", 6) == std::string::npos;
    if (!is_volume || steps.size() < 2)
        return refused + "kestsim replaces it whole, so it must be a folder inside a volume (/volumeN/NAME)";
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path volume_dir = fs::weakly_canonical(fs::path(prefix(root) + "/" + volume), error);
    const fs::path target = fs::weakly_canonical(fs::path(prefix(root) + dir), error);
    if (error) return refused + error.message();
    auto [end, inside] = std::mismatch(volume_dir.begin(), volume_dir.end(), target.begin(), target.end());
    if (end != volume_dir.end() || inside == target.end())
        return refused + "on the host it leads to " + target.string() + ", outside the root's " + volume + " folder";
    return {};
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace kest::kestsim
