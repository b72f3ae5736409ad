// Starts the updater the way the appliance does (by its path in the unpacked
// package), follows its progress file while it runs, and collects what it
// left: exit status, message file, update log and system-log lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim/sim_cut.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/support/raii.hpp"
#include "updater/analysis/check_package.hpp"
#include "updater/exit_codes.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

extern char **environ;

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr const char *kProgressFile = "/tmp/update.progress";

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

// Every record the updater wrote, in order. The simulated kernel journals
// each record written whole; the progress file itself keeps only the last
// one, so it is polled (and records can be missed) only for an updater that
// keeps no journal, one built on the real platform.
class ProgressFollower {
public:
    ProgressFollower(std::string journal, std::string file) : journal_(std::move(journal)), file_(std::move(file)) {}
    bool journalled() const { return journalled_; }
    // The last take() began the journal after polled records: those are
    // to be replaced by what it gave.
    bool restarted() const { return restarted_; }
    std::vector<Progress> take() {
        std::vector<Progress> records;
        if (auto content = sim::read_state(journal_)) {
            // Records polled before the journal appeared are in it too.
            restarted_ = !journalled_ && last_polled_;
            journalled_ = true;
            // Up to the last newline: a line being appended is taken next time.
            size_t end = content->rfind('\n');
            if (end == std::string::npos || end + 1 <= offset_) return records;
            for (const std::string &line : split_lines(content->substr(offset_, end + 1 - offset_)))
                if (auto progress = parse_progress(line)) records.push_back(*progress);
            offset_ = end + 1;
        } else if (!journalled_) {
            auto record = sim::read_state(file_);
            auto progress = record ? parse_progress(*record) : std::nullopt;
            if (progress && progress != last_polled_) records.push_back(*progress);
            if (progress) last_polled_ = progress;
        }
        return records;
    }

private:
    std::string journal_, file_;
    size_t offset_ = 0;
    bool journalled_ = false;
    bool restarted_ = false;
    std::optional<Progress> last_polled_;
};

// The cut of one run (RunOptions::cut_at_*), as a rule of the simulated
// kernel (sim_cut.hpp) while the run lives: the kernel sends the signal at
// the very record or request, where a watcher would come late.
class RunCut {
public:
    RunCut(const std::string &root, const RunOptions &options) : path_(sim::cut_path(root)) {
        if (options.cut_at_record)
            rule_ = std::to_string(options.cut_signal) + " record " + std::string(1, options.cut_at_record->stage) +
                    ":" + std::to_string(options.cut_at_record->percent);
        else if (options.cut_at_request > 0)
            rule_ = std::to_string(options.cut_signal) + " request " +
                    std::to_string(sim::request_lines(root) + options.cut_at_request);
        if (!rule_.empty() && !sim::write_state(path_, rule_ + "\n")) error_ = "cannot write " + path_;
    }
    ~RunCut() {
        if (!rule_.empty()) ::unlink(path_.c_str());
    }
    RunCut(const RunCut &) = delete;
    RunCut &operator=(const RunCut &) = delete;
    const std::string &error() const { return error_; }

private:
    std::string path_, rule_, error_;
};

// One kestsim run at a time on a root: a second one would snapshot a flash
// that is being written and mix its records with the first one's.
class RunLock {
public:
    explicit RunLock(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    bool take() { return fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }
    // A descriptor of the lock for a child to inherit: the lock is held
    // until the child ends too, even when kestsim stops waiting for it.
    UniqueFd inheritable() const { return UniqueFd(fd_ ? ::fcntl(fd_.get(), F_DUPFD, 3) : -1); }

private:
    UniqueFd fd_;
};

// The snapshot of the run before, put aside while a new one is taken: back
// in place when the run did not start or changed nothing, dropped otherwise.
class SnapshotOfLastChange {
public:
    explicit SnapshotOfLastChange(const std::string &root)
        : snapshot_(snapshot_root(root)), previous_(snapshot_.string() + ".previous") {
        std::error_code ignored;
        fs::remove_all(previous_, ignored);
        if (fs::is_directory(snapshot_, ignored)) fs::rename(snapshot_, previous_, ignored);
    }
    ~SnapshotOfLastChange() {
        std::error_code ignored;
        if (keep_previous_ && fs::is_directory(previous_, ignored)) {
            fs::remove_all(snapshot_, ignored);
            fs::rename(previous_, snapshot_, ignored);
        }
        fs::remove_all(previous_, ignored);
    }
    SnapshotOfLastChange(const SnapshotOfLastChange &) = delete;
    SnapshotOfLastChange &operator=(const SnapshotOfLastChange &) = delete;
    void keep_previous() { keep_previous_ = true; }
    void take_new() { keep_previous_ = false; }
    // The new snapshot's flash is the previous one's; false when there is none.
    bool reuse_previous_flash() {
        std::error_code error;
        if (!fs::is_directory(previous_, error)) return false;
        fs::remove_all(snapshot_, error);
        fs::copy(previous_, snapshot_, fs::copy_options::recursive, error);
        return !error;
    }

private:
    fs::path snapshot_, previous_;
    bool keep_previous_ = true;   // until the updater started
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

// The updater starts in a process group of its own (with the sandbox around
// it), so that a Ctrl-C on kestsim's terminal reaches kestsim alone, which
// passes it on once; and with the termination signals at their defaults.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigemptyset(&none);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
        ok_ = ok_ && ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    bool ok() const { return ok_; }
    const posix_spawnattr_t *get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};


// What the verification of a package said: it may run, it was refused (with
// the reason), or it could not be verified at all (`error`).
struct Verification {
    bool refused = false;
    std::string reason, error;
};

// Runs kest-verify-package on the package in the root, inside the sandbox
// when one is used, as the appliance's interface does before it starts the
// package's updater: with the root's own keys and policy.
Verification verify_package(const std::string &root, const RunOptions &options) {
    Verification verification;
    const std::string verifier =
        options.verifier.empty() ? (program_directory() / "kest-verify-package").string() : options.verifier;
    std::error_code missing;
    if (!fs::is_regular_file(verifier, missing)) {
        verification.error = "cannot verify the package: no " + verifier + " (build kest-verify-package)";
        return verification;
    }
    std::vector<std::string> words;
    std::string program = verifier;
    if (!options.sandbox.empty()) {
        program = options.sandbox;
        words = {options.sandbox, "--root", root, "--ro-bind", fs::path(verifier).parent_path().string(), "--"};
    }
    words.insert(words.end(), {verifier, options.dir});
    const std::string output = kestsim_dir(root) + "/verify.out";
    Arguments argv(std::move(words));
    FileActions actions;
    if (!actions.redirect(output)) {
        verification.error = "cannot prepare the package verification's output file";
        return verification;
    }
    pid_t pid = 0;
    if (int error = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.get(), environ)) {
        verification.error = "cannot start " + program + ": " + std::strerror(error);
        return verification;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            verification.error = std::string("cannot wait for the package verification: ") + std::strerror(errno);
            return verification;
        }
    std::string said = sim::read_state(output).value_or("");
    while (!said.empty() && said.back() == '\n') said.pop_back();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return verification;
    if (code == kUPDTPackageRefused) {
        verification.refused = true;
        const std::string marker = ": refused: ";
        const size_t at = said.rfind(marker);
        verification.reason = at == std::string::npos ? said : said.substr(at + marker.size());
        return verification;
    }
    verification.error = "the package verification failed (" +
                         (WIFEXITED(status) ? "exit " + std::to_string(code) : std::string("ended by a signal")) +
                         (said.empty() ? "" : ": " + said) + ")";
    return verification;
}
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
    if (status == 125) return "kest-sandbox could not start the updater";
    std::string_view meaning = UPDTExitMeaning(status);
    return meaning.empty() ? "not an exit code of the updater" : std::string(meaning);
}

namespace {

// What the run's cut did, once it ended: the signal, where it fell and how
// far the run had come; nothing when the run ended before the cut's point.
void describe_cut(const RunOptions &options, long long requests_before, long long requests_after,
                  RunResult &result) {
    const long long made = requests_after - requests_before;
    if (options.cut_signal == SIGKILL && result.signal != SIGKILL) return;
    std::string where;
    size_t records = result.progress.size();
    if (options.cut_at_record) {
        auto at = std::find(result.progress.begin(), result.progress.end(), *options.cut_at_record);
        if (at == result.progress.end()) return;
        records = static_cast<size_t>(at - result.progress.begin()) + 1;
        where = "right after record " + std::string(1, at->stage) + ":" + std::to_string(at->percent);
    } else if (options.cut_at_request > 0) {
        // SIGKILL stops the request it came before; a termination request lets it be made.
        if (made < options.cut_at_request - (options.cut_signal == SIGKILL ? 1 : 0)) return;
        where = "before flash request " + std::to_string(options.cut_at_request);
    } else {
        return;
    }
    result.cut = signal_name(options.cut_signal) + " " + where + ", during " + run_step(result.progress, records) +
                 "; the run made " + std::to_string(made) + (made == 1 ? " flash request" : " flash requests");
    if (options.cut_signal != SIGKILL && !result.interrupted) {
        result.interrupted = options.cut_signal;
        if (records > 0) result.interrupted_at = result.progress[records - 1];
        result.interrupted_after = records;
    }
}

}  // namespace

RunResult run_updater(const std::string &root, const RunOptions &options) {
    RunResult result;
    const std::string base = prefix(root);
    if (std::string problem = package_dir_problem(root, options.dir); !problem.empty()) {
        result.error = problem;
        return result;
    }
    std::error_code ignored;
    fs::create_directories(kestsim_dir(root), ignored);
    RunLock lock(kestsim_dir(root) + "/run.lock");
    if (!lock.take()) {
        result.busy = true;
        result.error = "another kestsim run is updating this appliance root; wait for it to end";
        return result;
    }
    const fs::path package = base + options.dir;
    if (!fs::is_directory(package)) {
        result.error = "no package directory " + package.string() + " (make one with kestsim package)";
        return result;
    }
    result.version_before = version_text(base + "/etc.defaults/VERSION");
    // After an update cut off while it changed the flash, the flash is no
    // firmware at all: this run puts it back first, so what it did is
    // judged against the flash from before the interrupted run.
    const bool resumes = read_journal(root, options.dir).interrupted();
    const std::string appliance_path = options.updater_path.empty() ? options.dir + "/updater" : options.updater_path;
    if (std::string problem = appliance_path_problem(root, appliance_path); !problem.empty()) {
        result.error = problem;
        return result;
    }
    const std::string shipped = base + options.dir + "/updater";
    const std::string fallback =
        options.updater.empty() ? (program_directory() / "updater-sim").string() : options.updater;
    // What starts: the package's own updater once the package was verified.
    // The resolution of an interrupted update never waits for a package that
    // checks out: when the package is refused (or ships no updater), the
    // given (or built) updater runs instead, as the installed system's own.
    std::string to_install = options.updater;
    const bool ships_updater = fs::exists(fs::symlink_status(shipped, ignored));
    if (!ships_updater && !resumes && !install(fallback, shipped, result.error)) return result;
    if (resumes && !ships_updater) {
        to_install = fallback;
    } else {
        Verification verification = verify_package(root, options);
        if (!verification.error.empty()) {
            result.error = verification.error;
            return result;
        }
        if (verification.refused && !resumes) {
            result.refused = verification.reason;
            result.status = kUPDTPackageRefused;
            return result;
        }
        if (verification.refused) to_install = fallback;
        if (to_install.empty() && base + appliance_path != shipped) to_install = shipped;
    }
    SnapshotOfLastChange snapshot(root);
    if (!(resumes && snapshot.reuse_previous_flash()) && !snapshot_flash(root)) {
        result.error = "cannot snapshot the flash";
        return result;
    }
    if (!snapshot_package(root, options.dir)) {
        result.error = "cannot keep a copy of the package with the flash's snapshot";
        return result;
    }
    if (!to_install.empty()) {
        fs::create_directories(fs::path(base + appliance_path).parent_path(), ignored);
        if (!install(to_install, base + appliance_path, result.error)) return result;
    }
    RunFaults faults(root, options.faults);
    if (!faults.error().empty()) {
        result.error = faults.error();
        return result;
    }
    RunCut cut(root, options);
    if (!cut.error().empty()) {
        result.error = cut.error();
        return result;
    }

    const std::string progress_file = base + kProgressFile;
    const std::string message_file = base + "/tmp/update.message";
    const std::string journal = base + sim::status_journal_path(kProgressFile);
    fs::remove(progress_file, ignored);
    fs::remove(message_file, ignored);
    fs::remove(journal, ignored);
    ProgressFollower follower(journal, progress_file);
    Tail log(base + "/var/log/kestupdate.log");
    Tail syslog(base + "/sim/syslog");

    const std::string output = kestsim_dir(root) + "/updater.out";
    // Started by its path, with its own argv[0] when one is asked for: the
    // sandbox runner starts programs by the path it is given, so a shell
    // inside passes the other argv[0] on (exec -a).
    std::vector<std::string> words;
    std::string program = base + appliance_path;
    if (!options.sandbox.empty()) {
        program = options.sandbox;
        // The sandbox must not end the updater when kestsim is interrupted:
        // a flash half written is worse than a run that rolls back.
        words = {options.sandbox, "--root", root, "--outlive-caller", "--"};
        if (options.argv0) words.insert(words.end(), {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", *options.argv0});
        words.push_back(appliance_path);
    } else {
        words.push_back(options.argv0.value_or(program));
    }
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    Arguments argv(std::move(words));
    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.redirect(output) || !attributes.ok()) {
        result.error = "cannot prepare the updater's output file";
        return result;
    }
    pid_t pid = 0;
    {
        UniqueFd held = lock.inheritable();
        if (int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.get(), environ)) {
            result.error = "cannot start " + program + ": " + std::strerror(error);
            return result;
        }
    }
    result.started = true;
    snapshot.take_new();

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options.timeout_seconds));
    const long long requests_before = sim::request_lines(root);
    // The time-out's signal: a termination request goes the way a Ctrl-C
    // does (the updater decides how it ends), SIGKILL ends it at once.
    auto stop = [&] {
        if (options.cut_signal != SIGKILL) {
            result.interrupted = options.cut_signal;
            if (!result.progress.empty()) result.interrupted_at = result.progress.back();
            result.interrupted_after = result.progress.size();
        }
        ::kill(-pid, options.cut_signal);
    };
    const std::string flash_journal = base + options.dir + "/b@ckup/journal";
    bool rollback_seen = false;
    auto writing = [&] {
        return std::any_of(result.progress.begin(), result.progress.end(),
                           [](const Progress &progress) { return progress.stage == 'P' && progress.percent >= 60; });
    };
    auto rollback = [&] {
        rollback_seen = true;
        if (options.on_rollback) options.on_rollback();
    };
    auto follow = [&] {
        // From the write on: the journal of an earlier run that is resolved
        // first is gone by then, and this run's backup has made its own.
        if (options.on_rollback && !rollback_seen && !result.progress.empty() && result.progress.back().stage == 'P' &&
            writing() && sim::read_state(flash_journal).value_or("").find("\nrollback ") != std::string::npos)
            rollback();
        std::vector<Progress> records = follower.take();
        if (follower.restarted()) result.progress.clear();
        for (const Progress &progress : records) {
            // A write or migration that failed once the write began ends rolled
            // back, however short the rollback was.
            if (!rollback_seen && (progress.percent == -20 || progress.percent == -17) && writing()) rollback();
            result.progress.push_back(progress);
            if (options.on_progress) options.on_progress(progress);
        }
    };
    // A request is passed on as soon as it comes, and once more when the
    // updater's first record shows it running: one that came while the
    // sandbox was being set up may have been ignored there.
    bool repeat_request = false;
    auto pass_on = [&] {
        if (!options.interruptions || options.interruptions->count == 0) return;
        if (!result.interrupted) {
            result.interrupted = options.interruptions->first;
            if (!result.progress.empty()) result.interrupted_at = result.progress.back();
            result.interrupted_after = result.progress.size();
            repeat_request = result.progress.empty();
            ::kill(-pid, result.interrupted);
        } else if (repeat_request && !result.progress.empty()) {
            repeat_request = false;
            ::kill(-pid, result.interrupted);
        }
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
        pass_on();
        if (options.interruptions && options.interruptions->count > 1) {
            result.abandoned = options.interruptions->second;
            return result;
        }
        if (options.timeout_seconds > 0 && !result.timed_out && std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            stop();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    follow();
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
        // The sandbox ends with 128 + N when the updater was ended by signal N
        // (no exit code of the updater lies between 129 and 254).
        if (!options.sandbox.empty() && result.status > 128 && result.status < 128 + NSIG) {
            result.signal = result.status - 128;
            result.status = -1;
        }
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    describe_cut(options, requests_before, sim::request_lines(root), result);
    if (result.timed_out) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", options.timeout_seconds);
        result.error = std::string("stopped after ") + seconds + " seconds with " + signal_name(options.cut_signal);
    }

    result.complete_history = follower.journalled();
    // A run that never reached the flash stage changed nothing there: the
    // last update's changes stay what inspect compares with.
    if (std::none_of(result.progress.begin(), result.progress.end(),
                     [](const Progress &progress) { return progress.stage != 'A'; }))
        snapshot.keep_previous();
    if (auto record = sim::read_state(progress_file)) result.final_progress = parse_progress(*record);
    result.message = sim::read_state(message_file);
    // A completed update boots into the package's build: its version record
    // becomes the installed one (so running the same package again is refused).
    if (!result.signal && result.status == 0 && result.final_progress == Progress{'R', 0}) {
        if (!fs::copy_file(package / "VERSION", base + "/etc.defaults/VERSION", fs::copy_options::overwrite_existing,
                           ignored))
            result.error = "cannot install the package's VERSION as /etc.defaults/VERSION: " + ignored.message();
    }
    result.version_after = version_text(base + "/etc.defaults/VERSION");
    result.log = log.added();
    result.syslog = syslog.added();
    result.output = sim::read_state(output).value_or("");
    return result;
}

}  // namespace kest::kestsim
