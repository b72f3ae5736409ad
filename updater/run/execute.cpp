// The one way the updater runs a shell command line.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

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

// Names the shell may run without looking for a program (builtins and
// reserved words of dash and bash): such a command is left to the shell.
bool shell_runs_itself(const std::string &name) {
    static const char *const kNames[] = {
        ".",      ":",        "[",       "alias",  "bg",     "break",  "builtin", "case",  "cd",     "command",
        "continue", "declare", "do",     "done",   "echo",   "elif",   "else",    "esac",  "eval",   "exec",
        "exit",   "export",   "false",   "fc",     "fg",     "fi",     "for",     "function", "getopts", "hash",
        "if",     "in",       "jobs",    "kill",   "let",    "local",  "printf",  "pwd",   "read",   "readonly",
        "return", "select",   "set",     "shift",  "source", "test",   "then",    "time",  "times",  "trap",
        "true",   "type",     "typeset", "ulimit", "umask",  "unalias", "unset",  "until", "wait",   "while"};
    for (const char *known : kNames)
        if (name == known) return true;
    return false;
}

// One simple command of a command line: its words and where it starts.
struct PlainCommand {
    std::vector<std::string> words;
    size_t start = 0;
};

// The commands of a command line the shell would only split into words and
// run one after the other: words of plain bytes, parts in double quotes
// (spaces and anything but $ ` \ " taken literally), a backslash before
// one byte, and commands separated by ";". Each program is named by its
// path, or by a name found in PATH that is no builtin or reserved word.
// Anything the shell could expand, redirect, glob or treat otherwise leaves
// the whole line to the shell: nullopt.
std::optional<std::vector<PlainCommand>> plain_commands(std::string_view line) {
    std::vector<PlainCommand> commands(1);
    std::string word;
    bool in_word = false, quoted = false;
    auto end_word = [&] {
        if (in_word) commands.back().words.push_back(word);
        word.clear();
        in_word = false;
    };
    for (size_t at = 0; at < line.size(); ++at) {
        char c = line[at];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '$' || c == '`' || c == '\\') return std::nullopt;
            else word += c;
        } else if (c == '"') {
            quoted = true;
            in_word = true;  // "" is an empty word
        } else if (c == '\\') {
            if (at + 1 == line.size() || line[at + 1] == '\n') return std::nullopt;
            word += line[++at];
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            end_word();
        } else if (c == ';') {
            end_word();
            if (commands.back().words.empty()) return std::nullopt;
            commands.push_back(PlainCommand{{}, at + 1});
        } else if (kest::shell_is_plain(std::string_view(&c, 1))) {
            word += c;
            in_word = true;
        } else {
            return std::nullopt;
        }
    }
    if (quoted) return std::nullopt;
    end_word();
    if (commands.back().words.empty()) commands.pop_back();  // "a;" ends with an empty command
    if (commands.empty()) return std::nullopt;
    // The shell's own search path when PATH is unset differs from the C
    // library's: such a search is left to it.
    bool path_set = std::getenv("PATH") != nullptr;
    for (const PlainCommand &command : commands) {
        const std::string &program = command.words[0];
        bool by_path = program.find('/') != std::string::npos;
        if (program.empty() || program.find('=') != std::string::npos ||
            (!by_path && (!path_set || shell_runs_itself(program))))
            return std::nullopt;
    }
    return commands;
}

// Starts the program of `words` (found in PATH when its name has no "/") as
// the shell would and waits for it. Unlike system(), which ignores SIGINT
// and SIGQUIT while it waits, the two are blocked here, with SIGCHLD: a
// request that arrives meanwhile (or was already held, pending) stays
// pending and is taken up once the caller's mask is back, where ignoring
// would discard it, Ctrl-C included. The child starts with the caller's mask
// and the default actions for those signals unless the caller ignored them.
// The wait status, or nullopt when the program could not be started.
std::optional<int> spawn_and_wait(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    sigset_t waiting, old_mask;
    sigemptyset(&waiting);
    sigaddset(&waiting, SIGCHLD);
    sigaddset(&waiting, SIGINT);
    sigaddset(&waiting, SIGQUIT);
    sigprocmask(SIG_BLOCK, &waiting, &old_mask);

    sigset_t reset;
    sigemptyset(&reset);
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&reset, SIGINT);
    if (sigaction(SIGQUIT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&reset, SIGQUIT);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &old_mask);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::optional<int> result;
    pid_t pid = 0;
    int spawned = words[0].find('/') != std::string::npos
                      ? posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ)
                      : posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    if (spawned == 0) {
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        result = waited == pid ? status : -1;
    }
    posix_spawnattr_destroy(&attributes);

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return result;
}

// The shell running `command`, as system() starts it (exit status 127 when
// the shell itself cannot be run), with the signal handling above.
int shell(const char *command) {
    std::optional<int> status = spawn_and_wait({"/bin/sh", "-c", command});
    return status ? *status : -1;
}

}  // namespace

int UPDTSystem(const char *command) {
    if (!command) return ::access("/bin/sh", X_OK) == 0 ? 1 : 0;
    std::optional<std::vector<PlainCommand>> commands = plain_commands(command);
    if (!commands) return shell(command);
    // A plain command line runs its programs directly: the same programs
    // with the same arguments and exit status, without a shell started first
    // (the backup starts one dd per partition). From a program that cannot
    // be started on, the line is left to the shell, which reports it as it
    // always does.
    int status = 0;
    for (const PlainCommand &plain : *commands) {
        std::optional<int> ran = spawn_and_wait(plain.words);
        if (!ran) return shell(command + plain.start);
        status = *ran;
    }
    return status;
}

int UPDTExecute(const char *command) {
    if (!command) return -1;
    int status = UPDTSystem(command);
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
