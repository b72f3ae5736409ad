// The project's benchmark suite: every figure is a measurement of the
// system's own code next to a reference, a plain way of doing the same work,
// measured in the same run. The suite prints each figure as the ratio of the
// two medians, so the result means something on a busy, shared machine too.
//
// Adding a figure: in any bench/*.cpp file,
//
//     KEST_BENCH_REGISTER(my_figures) {
//         kest::bench::reference("ref/plain_way", [](benchmark::State &state) {
//             // set-up (not timed)
//             for (auto _ : state) { /* the plain way */ }
//         });
//         kest::bench::figure({"area/operation", "ref/plain_way", [](benchmark::State &state) {
//             for (auto _ : state) { /* the system's code */ }
//         }, 1.3});
//     }
//
// Several figures may share one reference. A figure is timed with its
// reference's clock: wall-clock time (the default, which counts the time of
// programs started, such as dd and cmp, and of waits for the disk), or the
// process's CPU time, steadier on a busy machine for work that never waits.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace kest::bench {

using Body = std::function<void(benchmark::State &)>;

enum class Clock { kWall, kCpu };

struct Figure {
    std::string name;       // "area/operation[/size]"
    std::string reference;  // the name of a reference
    Body body;
    double limit = 0;       // the ratio the figure is meant to stay within (0: none)
};

// Registers the plain way of doing some work, measured as a reference.
void reference(std::string name, Body body, Clock clock = Clock::kWall);

// Registers a figure, measured against its reference.
void figure(Figure figure);

// Registration steps run before main() builds the suite.
struct Registrar {
    explicit Registrar(void (*step)()) { step(); }
};

// A directory for the files a benchmark makes, removed with the object:
// under /tmp, which is the sandbox's own when the suite runs under make bench.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ~ScratchDir();

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file holding `content` in a scratch directory of its own, removed with
// the object.
class ScratchFile {
public:
    ScratchFile(const std::string &name, const std::string &content);

    const std::string &path() const { return path_; }
    const char *c_str() const { return path_.c_str(); }

private:
    ScratchDir dir_;
    std::string path_;
};

// A line printed under the ratio table, such as a peak memory with its
// limit; a later note under the same key replaces the earlier one.
void note(const std::string &key, const std::string &line);

// How spawn() starts a program: standard input from `input`, standard
// output and error to `output` (when given; else the suite's own), and where
// to put the program's resource usage (its peak memory among it).
struct Spawn {
    const char *input = nullptr;
    const char *output = nullptr;
    struct rusage *usage = nullptr;
};

// Starts a program by its path without a shell, waits for it and returns its
// exit status (-1 when a signal ended it). Stops the run when it cannot be
// started.
int spawn(const std::vector<std::string> &words, const Spawn &how = {});

// spawn(), and stops the run unless the program exits with 0.
void run(const std::vector<std::string> &words, const Spawn &how = {});

// Writes `content` to `path` (replacing it); aborts the run on failure.
void write_file(const std::string &path, const std::string &content);

// Stops the run with a message: a benchmark whose work failed measures nothing.
[[noreturn]] void fail(const std::string &what);

}  // namespace kest::bench

#define KEST_BENCH_REGISTER(tag)                                       \
    static void kest_bench_##tag();                                    \
    static const ::kest::bench::Registrar kest_bench_registrar_##tag{  \
        &kest_bench_##tag};                                            \
    static void kest_bench_##tag()
