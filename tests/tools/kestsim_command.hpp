// Runs the kestsim command as a person does: the real binary, what it
// prints and its exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kest::testing {

struct Output {
    int status = -1;
    std::string text;   // standard output and error together
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(text.substr(start, end - start));
        if (start < text.size()) result.push_back(text.substr(start));
        return result;
    }
    bool has(const std::string &part) const { return text.find(part) != std::string::npos; }
};

// Runs a program with its arguments (no shell), collecting what it prints.
inline Output run_program(const std::vector<std::string> &words) {
    int pipe_fds[2];
    EXPECT_EQ(0, ::pipe(pipe_fds));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        std::vector<char *> argv;
        for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Output output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

inline Output kestsim(std::vector<std::string> words) {
    words.insert(words.begin(), KESTSIM_TOOL);
    return run_program(words);
}

}  // namespace kest::testing
