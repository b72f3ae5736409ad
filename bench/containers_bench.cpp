// The string list and hash map against the C++ standard containers doing the
// same work with the same texts.
#include <kest/szlist.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench.hpp"

namespace kest::bench {
namespace {

// A small and a large size, so growth with size shows in the ratios.
constexpr int kSizes[] = {100, 10000};

// Account-like names: what the appliance's lists and maps mostly hold.
std::vector<std::string> names(int count) {
    // Zero-padded to five digits, so all names have one length: user00000 to user09999.
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "user%05d", i);
        all.emplace_back(text);
    }
    return all;
}

// The map is passed by address, so the call may replace the pointer as it grows; map is checked
// before each set, so a failed allocation stops the run.
KLIBSzHash *filled_hash(const std::vector<std::string> &keys) {
    KLIBSzHash *map = PslKLIBSzHashAlloc(0);
    for (const std::string &key : keys) {
        if (!map || KLIBSzHashSetValue(&map, key.c_str(), "/volume1/homes") < 0) fail("the hash map cannot grow");
    }
    return map;
}

// Built like filled_hash(): pushes pass the list by address and a null list stops the run.
KLIBSzList *filled_list(const std::vector<std::string> &texts) {
    KLIBSzList *list = PslKLIBSzListAlloc(0);
    for (const std::string &text : texts) {
        if (!list || KLIBSzListPush(&list, text.c_str()) < 0) fail("the list cannot grow");
    }
    return list;
}

void register_size(int count) {
    const std::string size = std::to_string(count);

    // A fresh map each iteration, destroyed at its end, as the figure frees its hash each
    // iteration.
    reference("ref/std_unordered_map/set/" + size, [count](benchmark::State &state) {
        std::vector<std::string> keys = names(count);
        for (auto _ : state) {
            std::unordered_map<std::string, std::string> map;
            for (const std::string &key : keys) map[key] = "/volume1/homes";
            benchmark::DoNotOptimize(map);
        }
    }, Clock::kCpu);
    figure({"container/sz_hash/set/" + size, "ref/std_unordered_map/set/" + size, [count](benchmark::State &state) {
                std::vector<std::string> keys = names(count);
                for (auto _ : state) KLIBSzHashFree(filled_hash(keys));
            }});

    // The map is built before the timed loop; only look-ups are timed.
    reference("ref/std_unordered_map/get/" + size, [count](benchmark::State &state) {
        std::vector<std::string> keys = names(count);
        std::unordered_map<std::string, std::string> map;
        for (const std::string &key : keys) map[key] = "/volume1/homes";
        for (auto _ : state) {
            // Looked up by C text, as the library's callers hold them.
            for (const std::string &key : keys) benchmark::DoNotOptimize(map.find(key.c_str()));
        }
    }, Clock::kCpu);
    // Filled before timing and freed after it, so only the look-ups count.
    figure({"container/sz_hash/get/" + size, "ref/std_unordered_map/get/" + size, [count](benchmark::State &state) {
                std::vector<std::string> keys = names(count);
                KLIBSzHash *map = filled_hash(keys);
                for (auto _ : state) {
                    for (const std::string &key : keys) benchmark::DoNotOptimize(SzKLIBSzHashGetValue(map, key.c_str()));
                }
                KLIBSzHashFree(map);
            }});

    // Each string is built from C text, copying it as a push does.
    reference("ref/std_vector/push/" + size, [count](benchmark::State &state) {
        std::vector<std::string> texts = names(count);
        for (auto _ : state) {
            std::vector<std::string> list;
            for (const std::string &text : texts) list.emplace_back(text.c_str());
            benchmark::DoNotOptimize(list);
        }
    }, Clock::kCpu);
    figure({"container/sz_list/push/" + size, "ref/std_vector/push/" + size, [count](benchmark::State &state) {
                std::vector<std::string> texts = names(count);
                for (auto _ : state) KLIBSzListFree(filled_list(texts));
            }});

    // The last text is a linear search's worst case; std::find compares each string with the C
    // text.
    reference("ref/std_vector/find/" + size, [count](benchmark::State &state) {
        std::vector<std::string> texts = names(count);
        const char *last = texts.back().c_str();
        for (auto _ : state) benchmark::DoNotOptimize(std::find(texts.begin(), texts.end(), last));
    }, Clock::kCpu);
    figure({"container/sz_list/find/" + size, "ref/std_vector/find/" + size, [count](benchmark::State &state) {
                std::vector<std::string> texts = names(count);
                KLIBSzList *list = filled_list(texts);
                const char *last = texts.back().c_str();
                for (auto _ : state) benchmark::DoNotOptimize(KLIBSzListFind(list, last));
                KLIBSzListFree(list);
            }});
}

}  // namespace
}  // namespace kest::bench

// Registers every figure and reference once per size.
KEST_BENCH_REGISTER(containers) {
    for (int count : kest::bench::kSizes) kest::bench::register_size(count);
}
