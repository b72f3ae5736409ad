// Starts the updater the way the appliance does (by its path in the unpacked
// package), follows its progress file while it runs, and collects what it
// left: exit status, message file, update log and system-log lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

extern char **environ;

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// A growing text file: remembers what it held, then gives what was added.
// A file that no longer begins with that was emptied and written anew (the
// update log's size rule): all of it is new.
class Tail {
public:
    explicit Tail(std::string path) : path_(std::move(path)), before_(sim::read_state(path_).value_or("")) {}
    std::vector<std::string> added() const {
        std::string content = sim::read_state(path_).value_or("");
        if (content.compare(0, before_.size(), before_) == 0) content.erase(0, before_.size());
        return split_lines(content);
    }

private:
    std::string path_;
    std::string before_;
};

// Copies the program into the package directory as an executable file.
bool install(const std::string &program, const fs::path &target, std::string &error) {
    std::error_code code;
    fs::remove(target, code);
    fs::copy_file(program, target, fs::copy_options::overwrite_existing, code);
    if (!code) fs::permissions(target, fs::perms(0755), code);
    if (code) error = "cannot install " + program + " as " + target.string() + ": " + code.message();
    return !code;
}

// A spawned program's argv, owning its strings.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string &word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    char *const *get() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

// posix_spawn's file actions, released on every path.
class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    bool redirect(const std::string &output) {
        return ok_ && ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addopen(&actions_, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0;
    }
    const posix_spawn_file_actions_t *get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

std::optional<Progress> parse_progress(const std::string &record) {
    // "%c:%d:" then padding; a reader takes the text up to the second colon.
    if (record.size() < 4 || record[1] != ':') return std::nullopt;
    size_t second = record.find(':', 2);
    if (second == std::string::npos || second == 2) return std::nullopt;
    std::string number = record.substr(2, second - 2);
    size_t digits = number[0] == '-' ? 1 : 0;
    if (digits == number.size() || number.size() > 6 ||
        number.find_first_not_of("0123456789", digits) != std::string::npos)
        return std::nullopt;
    return Progress{record[0], std::stoi(number)};
}

std::string stage_name(char stage) {
    switch (stage) {
    case 'A': return "start-up and package analysis";
    case 'P': return "flash update";
    case 'C': return "configuration migration";
    case 'R': return "result";
    default: return "unknown stage";
    }
}

std::string exit_meaning(int status) {
    switch (status) {
    case 0: return "success (also after -h)";
    case 255: return "unknown option, or -v without a value";
    case 1: return "the current directory could not be opened";
    case 2: return "returning to the saved directory at the end failed";
    case 3: return "the package directory could not be entered";
    case 6: return "package analysis: an installed version key is missing, or the installed major version or build number is 0";
    case 7: return "package analysis: the package VERSION is missing or unusable, or lacks a key, or its major version or build number is 0";
    case 8: return "package analysis: no \"unique\" in /etc.defaults/kestinfo.conf";
    case 9: return "package analysis: no \"unique\" in the package VERSION";
    case 10: return "package analysis: the package's build number is not above the installed one";
    case 12: return "package analysis: the model identifiers differ, or one is empty";
    case 13: return "package analysis: the installed or the package major version is below 2";
    case 15: return "the backup of the flash partitions failed";
    case 16: return "the system partition is too small for the package (or no memory for the FIS directory copy)";
    case 17: return "the configuration migration failed; the flash was rolled back";
    case 18: return "the FIS directory could not be read";
    case 19: return "the flash plan could not be built";
    case 20: return "writing the new images failed or was interrupted (the flash was rolled back), or the FIS directory repair failed";
    case 21: return "the FTP passive-port fix-up failed";
    case 22: return "package analysis: \"defaultfs\" could not be written to /etc/kestinfo.conf";
    case 23: return "the kernel refused the MTD driver buffer";
    case 24: return "the system has been up for more than 300 seconds: reboot first";
    case 25: return "the rollback could not restore every partition: the flash is in no known state; run the update again";
    case 125: return "kest-sandbox could not start the updater";
    default: return "not an exit code of the updater";
    }
}

RunResult run_updater(const std::string &root, const RunOptions &options) {
    RunResult result;
    const std::string base = prefix(root);
    if (!is_appliance_dir(options.dir)) {
        result.error = "the package directory must be an absolute appliance path: [" + options.dir + "]";
        return result;
    }
    const fs::path package = base + options.dir;
    if (!fs::is_directory(package)) {
        result.error = "no package directory " + package.string() + " (make one with kestsim package)";
        return result;
    }
    if (!snapshot_flash(root)) {
        result.error = "cannot snapshot the flash";
        return result;
    }
    const std::string appliance_path = options.dir + "/updater";
    if (!install(options.updater, package / "updater", result.error)) return result;

    const std::string progress_file = base + "/tmp/update.progress";
    const std::string message_file = base + "/tmp/update.message";
    std::error_code ignored;
    fs::remove(progress_file, ignored);
    fs::remove(message_file, ignored);
    Tail log(base + "/var/log/kestupdate.log");
    Tail syslog(base + "/sim/syslog");

    const std::string output = kestsim_dir(root) + "/updater.out";
    fs::create_directories(kestsim_dir(root), ignored);
    std::vector<std::string> words;
    if (!options.sandbox.empty()) words = {options.sandbox, "--root", root, "--"};
    words.push_back(options.sandbox.empty() ? base + appliance_path : appliance_path);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    const std::string program = words.front();
    Arguments argv(std::move(words));
    FileActions actions;
    if (!actions.redirect(output)) {
        result.error = "cannot prepare the updater's output file";
        return result;
    }
    pid_t pid = 0;
    if (int error = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.get(), environ)) {
        result.error = "cannot start " + program + ": " + std::strerror(error);
        return result;
    }
    result.started = true;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    auto follow = [&] {
        auto record = sim::read_state(progress_file);
        if (!record) return;
        auto progress = parse_progress(*record);
        if (!progress || (!result.progress.empty() && result.progress.back() == *progress)) return;
        result.progress.push_back(*progress);
        if (options.on_progress) options.on_progress(*progress);
    };
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            result.error = std::string("cannot wait for the updater: ") + std::strerror(errno);
            return result;
        }
        follow();
        if (options.timeout_seconds > 0 && std::chrono::steady_clock::now() > deadline && !result.timed_out) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    follow();
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (result.timed_out) result.error = "stopped after " + std::to_string(options.timeout_seconds) + " seconds";

    if (auto record = sim::read_state(progress_file)) result.final_progress = parse_progress(*record);
    result.message = sim::read_state(message_file);
    result.log = log.added();
    result.syslog = syslog.added();
    result.output = sim::read_state(output).value_or("");
    return result;
}

}  // namespace kest::kestsim
