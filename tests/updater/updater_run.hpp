// Test support: runs the updater program as the appliance does, as a child
// process started by its path in the unpacked package, and gathers what the
// run leaves behind: exit status, every progress record, its output, the
// message file, the update log and the system-log lines it added.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/appliance.hpp"
#include "updater/run/progress_recorder.hpp"
#include "updater/run/report.hpp"

extern char **environ;

namespace kest::testing {

// How to start the program.
struct UpdaterStart {
    std::string program;                  // the file executed
    std::vector<std::string> argv;        // argv[0] first
    std::vector<std::string> environment = {};  // NAME=value pairs replacing the test's own
    std::string cwd = {};                 // working directory; empty: the test's own
    // Started without root's power to read any file or directory, so that
    // permission bits hold for it too.
    bool no_permission_override = false;
    // Called with the program's pid for every progress record as it is seen
    // while the program runs (for example to send it a signal part-way).
    std::function<void(pid_t, const std::string &)> on_record = {};
};

struct UpdaterOutcome {
    int status = -1;                      // exit status as the shell sees it; -1: did not exit
    std::vector<std::string> records;     // every progress record, as "P:60"
    std::string out, err;                 // standard output and error
    std::optional<std::string> message;   // the message file, when there is one
    std::vector<std::string> log;         // update-log messages (time field dropped)
    std::string syslog;                   // system-log lines the run added

    std::string final_record() const { return records.empty() ? "" : records.back(); }
    bool logged(const std::string &text) const { return syslog.find(text) != std::string::npos; }
};

// Installs the updater built on the simulated platform into `dir` as
// "updater" and returns the path the appliance starts it by.
inline std::string install_updater(const std::string &dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    std::string path = dir + "/updater";
    // A child the killed updater forked may still be running its image
    // ("text file busy" for an overwrite): put a new file in its place instead.
    const std::string fresh = path + ".new";
    fs::copy_file(KEST_UPDATER_SIM, fresh, fs::copy_options::overwrite_existing);
    fs::permissions(fresh, fs::perms(0755));
    fs::rename(fresh, path);
    return path;
}

// Runs the program once and waits for it (at most 100 seconds).
inline UpdaterOutcome run_updater(const UpdaterStart &start) {
    UpdaterOutcome outcome;
    const std::string out_path = "/tmp/test.own/updater.out", err_path = "/tmp/test.own/updater.err";
    std::filesystem::create_directories("/tmp/test.own");
    const size_t syslog_before = read_file("/sim/syslog").size();

    // Everything the child needs is prepared before the fork: it only
    // redirects and executes.
    std::vector<char *> argv, envp;
    for (const std::string &word : start.argv) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = start.environment;
    for (char **variable = environ; *variable; ++variable) {
        std::string name = std::string(*variable).substr(0, std::string(*variable).find('='));
        bool replaced = false;
        for (const std::string &own : start.environment) replaced |= own.rfind(name + "=", 0) == 0;
        if (!replaced) environment.push_back(*variable);
    }
    for (const std::string &variable : environment) envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);

    ProgressRecorder progress;
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (!start.cwd.empty() && ::chdir(start.cwd.c_str()) != 0) ::_exit(126);
        if (start.no_permission_override && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 ||
                                             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0))
            ::_exit(126);
        ::execve(start.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    EXPECT_GT(pid, 0) << "fork";
    if (pid <= 0) return outcome;

    // The progress file is a pipe: drain it while the program runs so a long
    // run never fills it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    int status = 0;
    for (;;) {
        auto records = progress.take();
        if (start.on_record)
            for (const std::string &record : records) start.on_record(pid, record);
        outcome.records.insert(outcome.records.end(), records.begin(), records.end());
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the updater did not end in time";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto records = progress.take();
    outcome.records.insert(outcome.records.end(), records.begin(), records.end());
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);

    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    if (file_exists(kUPDTMessageFile)) outcome.message = read_file(kUPDTMessageFile);
    std::istringstream log(read_file(kUPDTLogFile));
    for (std::string line; std::getline(log, line);) outcome.log.push_back(line.substr(line.find('\t') + 1));
    outcome.syslog = read_file("/sim/syslog").substr(syslog_before);
    // The program is built with the sanitizers: they report on its error output.
    EXPECT_EQ(std::string::npos, outcome.err.find("Sanitizer")) << outcome.err;
    EXPECT_EQ(std::string::npos, outcome.err.find("runtime error")) << outcome.err;
    return outcome;
}

}  // namespace kest::testing
