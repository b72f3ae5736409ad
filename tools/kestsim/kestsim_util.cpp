/*
 * Gathers the small helpers that kestsim's library files share: starting a program and waiting for
 * its exit status, finding the running program's folder, splitting text into lines, naming
 * signals, and refusing package directories or appliance paths that kestsim must not write. Both
 * path checks work in the same order. First path_steps checks the text of the absolute path and
 * its steps. Then the first step must be a volume folder or a listed folder. Last, escape_problem
 * follows links on the host below the root's prefix and compares the resolved paths step by step.
 */
#include "tools/kestsim/kestsim_util.hpp"

#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

// Handed to posix_spawn so the child gets this process's environment.
extern char **environ;

namespace kest::kestsim {

int run_command(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    // posix_spawn wants non-const char pointers, so argv points into these copies, which must live
    // until the spawn call returns.
    std::vector<std::string> copies = words;
    for (std::string &word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so the first word must be the program's path, not a bare
    // name.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // An interrupted wait is retried; any other waitpid failure gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by a signal also gives -1, the same as a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path program_directory() {
    std::error_code error;
    // On Linux this link names the running executable; if it cannot be read, the current folder is
    // used instead.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

namespace {

namespace fs = std::filesystem;

// "volume" followed by one or more digits only: "volume1" and "volume12" pass, "volume" and
// "volume1a" do not.
bool is_volume(const std::string &step) {
    return step.size() > 6 && step.rfind("volume", 0) == 0 &&
           step.find_first_not_of("0123456789", 6) == std::string::npos;
}

// The steps of an absolute appliance path; false when it is not one or
// holds a "." or ".." step.
bool path_steps(const std::string &path, std::vector<std::string> &steps) {
    // Relative paths are refused here, so callers need no separate check for a leading slash.
    if (path.empty() || path.front() != '/') return false;
    std::istringstream in(path.substr(1));
    for (std::string step; std::getline(in, step, '/');) {
        if (step == "." || step == "..") return false;
        // Empty steps from doubled or trailing slashes are skipped: "/etc//x/" gives {etc, x}, and
        // "/" gives no steps but still succeeds.
        if (!step.empty()) steps.push_back(step);
    }
    return true;
}

// Why the host path of appliance path `path` is not below the host folder
// of `folder` once links are followed, or empty.
std::string escape_problem(const std::string &root, const std::string &folder, const std::string &path) {
    std::error_code error;
    std::string outer_text = prefix(root) + folder;
    while (outer_text.size() > 1 && outer_text.back() == '/') outer_text.pop_back();
    const fs::path outer = fs::weakly_canonical(fs::path(outer_text), error);
    const fs::path target = fs::weakly_canonical(fs::path(prefix(root) + path), error);
    if (error) return error.message();
    // The target must hold every element of the folder and at least one more. With folder
    // /r/volume1, /r/volume1/upd passes, /r/volume1 itself fails because inside is at target's
    // end, and /r/volume2/x fails at "volume2".
    auto [end, inside] = std::mismatch(outer.begin(), outer.end(), target.begin(), target.end());
    if (end != outer.end() || inside == target.end())
        return "on the host it leads to " + target.string() + ", outside " + outer.string();
    return {};
}

}  // namespace

std::string package_dir_problem(const std::string &root, const std::string &dir) {
    const std::string refused = "refusing package directory [" + dir + "]: ";
    std::vector<std::string> steps;
    // Gets its own message so a relative path is explained before the step check.
    if (dir.empty() || dir.front() != '/') return refused + "it must be an absolute appliance path such as /volume1/upd@te";
    if (!path_steps(dir, steps)) return refused + "no \".\" or \"..\" steps";
    // At least two steps, so "/volume1" itself, which kestsim would replace whole, is refused.
    if (steps.size() < 2 || !is_volume(steps.front()))
        return refused + "kestsim replaces it whole, so it must be a folder inside a volume (/volumeN/NAME)";
    if (std::string escape = escape_problem(root, "/" + steps.front(), dir); !escape.empty())
        return refused + escape + " (the root's " + steps.front() + " folder)";
    return {};
}

std::string appliance_path_problem(const std::string &root, const std::string &path) {
    const std::string refused = "refusing appliance path [" + path + "]: ";
    std::vector<std::string> steps;
    if (!path_steps(path, steps)) return refused + "it must be absolute (/etc/NAME), without \".\" or \"..\" steps";
    static const char *const seen[] = {"etc", "etc.defaults", "tmp", "var", "tmpRoot", "initrd", "writeable", "sim"};
    const bool visible = !steps.empty() && (is_volume(steps.front()) ||
                                            std::find(std::begin(seen), std::end(seen), steps.front()) != std::end(seen) ||
                                            (steps.front() == "usr" && steps.size() > 1 && steps[1] == "kest"));
    // The path must name something inside a visible folder: "/etc" and "/usr/kest" are refused,
    // while "/etc/x" and "/usr/kest/a" pass.
    if (!visible || steps.size() < 2 || (steps.front() == "usr" && steps.size() < 3))
        return refused + "the appliance sees files under /etc, /etc.defaults, /tmp, /var, /usr/kest, /volumeN, "
                         "/tmpRoot, /initrd, /writeable and /sim only";
    // Links are checked against the root as a whole, not against the folder the path starts in.
    if (std::string escape = escape_problem(root, "/", path); !escape.empty()) return refused + escape;
    return {};
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline and adds no empty entry after a final one: "a\nb\n" gives {a, b},
    // "a\n\nb" gives {a, "", b}, and "" gives none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string signal_name(int signal) {
    const char *abbreviation = ::sigabbrev_np(signal);
    // sigabbrev_np returns null for a number it does not know, so 9 gives "SIGKILL" and an unknown
    // number gives "signal N".
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

}  // namespace kest::kestsim
