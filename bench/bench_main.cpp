// The benchmark suite's driver: registers every reference and the figures
// asked for, runs them under Google Benchmark, and prints each figure as the
// ratio of its median time to its reference's median time of the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <map>
#include <regex>
#include <set>

#include "bench/bench.hpp"

// Handed to posix_spawn in spawn(), so every program the suite starts inherits the suite's own
// environment.
extern char **environ;

namespace kest::bench {
namespace {

// One registered plain way of doing some work; its clock is also used for every figure that names
// it, so both sides of a ratio are timed alike.
struct Reference {
    std::string name;
    Body body;
    Clock clock;
};

// A function-local static, so registrations made by KEST_BENCH_REGISTER objects in other files,
// during static initialization, find the vector constructed whatever the order in which files are
// initialized.
std::vector<Reference> &references() {
    static std::vector<Reference> all;
    return all;
}

// Function-local for the same reason as references(): figure() may run before main().
std::vector<Figure> &figures() {
    static std::vector<Figure> all;
    return all;
}

// Shows one line per benchmark (its median) while the suite runs, and keeps
// every repetition's time for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only when standard output is a terminal; cpu_timed names the benchmarks whose CPU
    // time, not wall-clock time, is kept.
    explicit RatioReporter(std::set<std::string> cpu_timed)
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), cpu_timed_(std::move(cpu_timed)) {}

    // Per-iteration time is the accumulated time divided by the iterations: 0.02 s over 1000
    // iterations gives 20 us. Only error runs, single-repetition iteration runs and the median
    // aggregate reach the console; mean and standard-deviation aggregates are dropped.
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            const double seconds = cpu_timed_.count(name) ? run.cpu_accumulated_time : run.real_accumulated_time;
            // A failed benchmark is remembered so median() returns 0 and the ratio shows "-".
            if (run.error_occurred) {
                failed_.insert(name);
                shown.push_back(run);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds_[name].push_back(seconds / static_cast<double>(run.iterations));
                // With repetitions, the median aggregate line stands for them on screen, but each
                // repetition's time is still kept.
                if (run.repetitions <= 1) shown.push_back(run);
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // Used by median() only when no per-iteration times were recorded for the name.
                median_aggregate_[name] = seconds / static_cast<double>(run.iterations);
                shown.push_back(run);
            }
        }
        // Skipping the call keeps an all-dropped batch from printing anything.
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // The median of the repetitions' times per iteration, in seconds; 0 when
    // the benchmark did not run or failed.
    double median(const std::string &name) const {
        if (failed_.count(name)) return 0;
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) {
            auto aggregate = median_aggregate_.find(name);
            return aggregate == median_aggregate_.end() ? 0 : aggregate->second;
        }
        // Sorts a copy so the stored times keep their order of arrival. With 5 repetitions half is
        // 2 and times[2] is taken; with 4, times[1] and times[2] are averaged.
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        size_t half = times.size() / 2;
        return times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
    }

private:
    // Names timed by CPU time, as given by main().
    std::set<std::string> cpu_timed_;
    // Every repetition's seconds per iteration, by benchmark name.
    std::map<std::string, std::vector<double>> seconds_;
    // The library's own median per name, the fallback in median().
    std::map<std::string, double> median_aggregate_;
    // Names of benchmarks that reported an error.
    std::set<std::string> failed_;
};

// Picks the unit by magnitude: 0.00025 s prints as "250.0 us", 0.0025 s as "2.50 ms". Zero or
// less, which median() returns for a missing or failed benchmark, prints "-".
std::string format_time(double seconds) {
    char text[32];
    if (seconds <= 0) return "-";
    if (seconds < 1e-6) {
        std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
    } else if (seconds < 1e-3) {
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    } else if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    }
    return text;
}

// One line of the ratio table. ratio() is 0 when either median is 0, and over() holds only when a
// limit is set: 30 us against 100 us gives 0.30, over a limit of 0.1.
struct Row {
    const Figure *figure;
    double time;
    double reference_time;
    double ratio() const { return time > 0 && reference_time > 0 ? time / reference_time : 0; }
    bool over() const { return figure->limit > 0 && ratio() > figure->limit; }
};

std::string format_ratio(double ratio) {
    char text[32];
    if (ratio <= 0) return "-";
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

std::string format_limit(const Figure &figure) {
    char text[32];
    if (figure.limit <= 0) return "";
    std::snprintf(text, sizeof text, "%.2f", figure.limit);
    return text;
}

void print_table(const std::vector<Row> &rows) {
    // Start at the widths of the headers "figure" (6) and "reference" (9) so they always fit.
    size_t name_width = 6, reference_width = 9;
    for (const Row &row : rows) {
        name_width = std::max(name_width, row.figure->name.size());
        reference_width = std::max(reference_width, row.figure->reference.size());
    }
    auto print = [&](const std::string &name, const std::string &reference, const std::string &time,
                     const std::string &reference_time, const std::string &ratio, const std::string &limit) {
        std::printf("%-*s  %-*s  %10s  %10s  %6s  %6s\n", static_cast<int>(name_width), name.c_str(),
                    static_cast<int>(reference_width), reference.c_str(), time.c_str(), reference_time.c_str(),
                    ratio.c_str(), limit.c_str());
    };
    std::printf("\nFigures as ratios to their references (medians of the same run; CPU time where the\n"
                "reference says so, else wall-clock time):\n\n");
    print("figure", "reference", "time", "ref time", "ratio", "limit");
    for (const Row &row : rows) {
        print(row.figure->name, row.figure->reference, format_time(row.time), format_time(row.reference_time),
              format_ratio(row.ratio()), format_limit(*row.figure) + (row.over() ? " OVER" : ""));
    }
}

// The table again in Markdown, for doc/bench.md.
void print_markdown(const std::vector<Row> &rows) {
    // The reproduce column anchors the name with ^ and $, so only that figure and its reference
    // run.
    std::ostream &out = std::cout;
    out << "\n| figure | reference | time | reference time | ratio | limit | reproduce |\n";
    out << "|---|---|---:|---:|---:|---:|---|\n";
    for (const Row &row : rows) {
        out << "| " << row.figure->name << " | " << row.figure->reference << " | " << format_time(row.time) << " | "
            << format_time(row.reference_time) << " | " << format_ratio(row.ratio()) << " | "
            << format_limit(*row.figure) << " | `make bench BENCH_ARGS=--filter=^" << row.figure->name << "$` |\n";
    }
    out.flush();
}

// Defaults are placed before any user flag in main(), so a flag given again later takes effect.
const char kUsage[] =
    "kest-bench [--filter=REGEX] [--markdown] [--list] [Google Benchmark flags]\n"
    "  --filter=REGEX   run the figures whose names match REGEX, with their references\n"
    "  --markdown       also print the ratio table as a Markdown table\n"
    "  --list           list the figures and their references\n"
    "Defaults: --benchmark_repetitions=5 --benchmark_min_time=0.2\n"
    "          --benchmark_enable_random_interleaving=true (each may be overridden)\n";

}  // namespace

// Duplicate names are not refused here; main() fails on them.
void reference(std::string name, Body body, Clock clock) {
    references().push_back({std::move(name), std::move(body), clock});
}

void figure(Figure figure) { figures().push_back(std::move(figure)); }

// A map keyed by note key: a later note replaces an earlier one and notes print in key order.
std::map<std::string, std::string> &notes() {
    static std::map<std::string, std::string> all;
    return all;
}

void note(const std::string &key, const std::string &line) { notes()[key] = line; }

// mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a literal
// pointer.
ScratchDir::ScratchDir() {
    char templ[] = "/tmp/kest-bench.XXXXXX";
    if (::mkdtemp(templ) == nullptr) fail("cannot make a scratch directory under /tmp");
    path_ = templ;
}

// The error_code form keeps the destructor from throwing when removal fails.
ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before path_, so it is constructed first and dir_.file() here sees a made
// directory.
ScratchFile::ScratchFile(const std::string &name, const std::string &content) : path_(dir_.file(name)) {
    write_file(path_, content);
}

// Checked after close() so an error while flushing the last bytes also fails the run.
void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) fail("cannot write " + path);
}

// argv must be char *, so the words are copied into strings the pointers may refer to until the
// spawn returns.
int spawn(const std::vector<std::string> &words, const Spawn &how) {
    std::vector<std::string> copies = words;
    std::vector<char *> argv;
    for (std::string &word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Standard input is reopened only when given; otherwise the child shares the suite's.
    if (how.input) ::posix_spawn_file_actions_addopen(&actions, 0, how.input, O_RDONLY, 0);
    // Opened as descriptor 1, then duplicated onto 2, so the program's errors go to the same file.
    if (how.output) {
        ::posix_spawn_file_actions_addopen(&actions, 1, how.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    // argv[0] is used as the path, so programs must be named by full path; no PATH search is done.
    int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("cannot start " + words[0]);
    int status = 0;
    struct rusage usage {};
    // Retried on EINTR; wait4 also yields the child's resource usage for how.usage.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) fail("cannot wait for " + words[0]);
    }
    if (how.usage) *how.usage = usage;
    // A program ended by a signal yields -1, which run() treats as failure like any non-zero exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run(const std::vector<std::string> &words, const Spawn &how) {
    if (spawn(words, how) != 0) fail(words[0] + " failed");
}

// Exits with status 1 immediately; the suite prints no table after a failure.
void fail(const std::string &what) {
    std::fprintf(stderr, "kest-bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace kest::bench

int main(int argc, char **argv) {
    using namespace kest::bench;

    std::string filter = ".*";
    bool list = false, markdown = false;
    // Defaults are pushed first, then unrecognized user arguments, so Google Benchmark sees the
    // user's flags last.
    std::vector<char *> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                              "--benchmark_enable_random_interleaving=true"};
    for (std::string &flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A prefix test; substr(9) drops the nine characters of "--filter=".
        if (arg.rfind("--filter=", 0) == 0) {
            filter = arg.substr(9);
        } else if (arg == "--markdown") {
            markdown = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            args.push_back(argv[i]);
        }
    }

    // Two references with one name would make a figure's reference ambiguous, so the run stops.
    std::map<std::string, const Reference *> by_name;
    for (const auto &ref : references()) {
        if (!by_name.emplace(ref.name, &ref).second) fail("two references named " + ref.name);
    }
    std::regex wanted(filter);
    std::vector<const Figure *> chosen;
    std::set<std::string> chosen_references;
    // Every figure's reference is checked, even for figures the filter drops. regex_search is
    // unanchored, so "sz_hash" chooses every figure containing it.
    for (const Figure &fig : figures()) {
        if (!by_name.count(fig.reference)) fail(fig.name + " names the unknown reference " + fig.reference);
        if (!std::regex_search(fig.name, wanted)) continue;
        chosen.push_back(&fig);
        chosen_references.insert(fig.reference);
    }
    // Listing happens before the sandbox check, so it works outside the sandbox.
    if (list) {
        for (const Figure *fig : chosen) std::printf("%s  (reference %s)\n", fig->name.c_str(), fig->reference.c_str());
        return 0;
    }
    if (chosen.empty()) fail("no figure matches " + filter);

    // Locks and flash devices are the appliance's: the suite runs only where
    // the sandbox shows an appliance root in place of the host's.
    struct stat sandbox {};
    if (::stat("/.kest-sandbox", &sandbox) != 0) fail("run the suite inside tools/kest-sandbox (make bench does)");

    std::set<std::string> cpu_timed;
    // The lambda keeps a reference to body, an element of references() or figures(), which no
    // longer change once main() runs. Wall-clock benchmarks use real time; CPU-timed ones keep the
    // library's default and are named to the reporter.
    auto add = [&cpu_timed](const std::string &name, const Body &body, Clock clock) {
        auto *registered = benchmark::RegisterBenchmark(name.c_str(), [&body](benchmark::State &state) { body(state); });
        registered->Unit(benchmark::kMicrosecond);
        if (clock == Clock::kWall) {
            registered->UseRealTime();
        } else {
            cpu_timed.insert(name);
        }
    };
    // Only references that some chosen figure names are registered, before the figures.
    for (const auto &ref : references()) {
        if (chosen_references.count(ref.name)) add(ref.name, ref.body, ref.clock);
    }
    // A figure is timed with its reference's clock, not a clock of its own.
    for (const Figure *fig : chosen) add(fig->name, fig->body, by_name[fig->reference]->clock);

    int count = static_cast<int>(args.size());
    // Initialize removes the flags it understands and lowers count; anything left is reported and
    // ends the run with 2.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    RatioReporter reporter(cpu_timed);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<Row> rows;
    // Rows follow the figures' registration order.
    for (const Figure *fig : chosen) rows.push_back({fig, reporter.median(fig->name), reporter.median(fig->reference)});
    print_table(rows);
    if (!notes().empty()) std::printf("\n");
    for (const auto &[key, line] : notes()) std::printf("%s\n", line.c_str());
    if (markdown) print_markdown(rows);
    benchmark::Shutdown();
    return 0;
}
