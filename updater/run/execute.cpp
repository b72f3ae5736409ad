// The one way the updater runs a shell command line.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/run/report.hpp"

extern char **environ;

namespace {

// The words of a command line the shell would only split: a program named by
// its path, then words of plain bytes, each possibly with parts in double
// quotes (which may also hold spaces). Anything the shell could expand,
// redirect, glob or treat as a builtin leaves it to the shell: nullopt.
std::optional<std::vector<std::string>> plain_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : command) {
        std::string_view byte(&c, 1);
        if (c == '"') {
            quoted = !quoted;
            in_word = true;  // "" is an empty word
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (kest::shell_is_plain(byte, quoted)) {
            word += c;
            in_word = true;
        } else {
            return std::nullopt;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(word);
    if (words.empty() || words[0].empty() || words[0][0] != '/') return std::nullopt;
    return words;
}

// Starts the program of `words` as the shell would and waits for it, with
// the signal handling of system(): SIGINT and SIGQUIT ignored and SIGCHLD
// blocked here while it runs, the child starting with the caller's mask and
// the default actions for those signals unless the caller ignored them.
// The wait status, or nullopt when the program could not be started.
std::optional<int> spawn_and_wait(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigset_t child_signal, old_mask;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_signal, &old_mask);

    sigset_t reset;
    sigemptyset(&reset);
    if (old_int.sa_handler != SIG_IGN) sigaddset(&reset, SIGINT);
    if (old_quit.sa_handler != SIG_IGN) sigaddset(&reset, SIGQUIT);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &old_mask);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::optional<int> result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) == 0) {
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        result = waited == pid ? status : -1;
    }
    posix_spawnattr_destroy(&attributes);

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return result;
}

}  // namespace

int UPDTExecute(const char *command) {
    if (!command) return -1;
    // A plain command line runs its program directly: the same program with
    // the same arguments and exit status, without a shell started first
    // (the backup starts one dd per partition). A program that cannot be
    // started is left to the shell, which reports it as it always does.
    std::optional<int> direct;
    if (std::optional<std::vector<std::string>> words = plain_words(command)) direct = spawn_and_wait(*words);
    int status = direct ? *direct : std::system(command);
    if (status == -1) {
        kest_syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, -1);
        return -1;
    }
    // A command killed by a signal (a dd stopped half-way) did not do its job:
    // report it as the shell would, 128 + the signal.
    if (WIFSIGNALED(status)) {
        kest_syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command,
                    128 + WTERMSIG(status));
        return -1;
    }
    int code = status / 256;
    if (code != 0) {
        kest_syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, code);
        return -1;
    }
    return 0;
}
