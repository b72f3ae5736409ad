// Key-value and section files at 200, 2,000 and 20,000 lines: reads against
// a plain getline+strcmp loop over the same file, rewrites against the floor
// of any safe rewrite (write the same bytes, fsync, rename). Every figure
// asks for the file's last entry, so the whole file is read.
#include <fcntl.h>
#include <kest/file.h>
#include <kest/szlist.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench.hpp"

namespace kest::bench {
namespace {

// Each size registers four references and seven figures below, and every figure asks for the last
// entry of a file of that many lines.
constexpr int kSizes[] = {200, 2000, 20000};
// One section spans kSectionEntries + 1 = 10 lines, so 20,000 lines hold 2,000 sections.
constexpr int kSectionEntries = 9;  // body lines of one section, after its header

// The fixed five-digit width gives every key the same length, for example key_00200, up to the
// largest size of 20,000.
std::string key_name(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "key_%05d", number);
    return text;
}

std::string section_name(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "share_%05d", number);
    return text;
}

// `lines` lines as the appliance writes them: key="value", with a comment
// now and then. The last line carries the last key.
std::string key_value_file(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        if (i % 20 == 1) {
            text += "# settings group " + std::to_string(i / 20) + "\n";
        } else {
            text += key_name(i) + "=\"value of " + key_name(i) + "\"\n";
        }
    }
    return text;
}

// `lines` lines of sections of one header and kSectionEntries entries each;
// returns the name of the last section.
std::string section_file(int lines, std::string &last) {
    std::string text;
    int section = 0;
    for (int i = 0; i < lines; ++i) {
        if (i % (kSectionEntries + 1) == 0) {
            last = section_name(++section);
            text += "[" + last + "]\n";
        } else {
            // For example, i = 193 gives the line "\tkey_3 = value 193".
            text += "\tkey_" + std::to_string(i % (kSectionEntries + 1)) + " = value " + std::to_string(i) + "\n";
        }
    }
    return text;
}

// The plain way to find a key: read every line, cut it at its first '=' and
// compare what is before it; copy the value of the match.
int getline_strcmp(const char *path, const char *key, char *buf, size_t size) {
    // The "e" mode flag is the glibc extension that opens the stream close-on-exec.
    FILE *in = std::fopen(path, "re");
    if (in == nullptr) fail(std::string("cannot open ") + path);
    char *line = nullptr;
    size_t capacity = 0;
    int result = 0;
    // getline grows `line` as needed and keeps the newline; the buffer is reused across iterations
    // and freed once.
    while (::getline(&line, &capacity, in) >= 0) {
        char *equals = std::strchr(line, '=');
        if (equals == nullptr) continue;
        *equals = '\0';
        if (std::strcmp(line, key) == 0) {
            std::snprintf(buf, size, "%s", equals + 1);
            result = 1;
            break;
        }
    }
    std::free(line);
    std::fclose(in);
    return result;
}

// The same for a section: compare every line with the header line, then cut
// the body lines that follow at their '='. Returns the number of entries.
int getline_strcmp_section(const char *path, const char *header) {
    FILE *in = std::fopen(path, "re");
    if (in == nullptr) fail(std::string("cannot open ") + path);
    char *line = nullptr;
    size_t capacity = 0;
    bool inside = false;
    int entries = 0;
    while (::getline(&line, &capacity, in) >= 0) {
        if (!inside) {
            // getline keeps the newline, so the caller's header must end in "\n" to match.
            inside = std::strcmp(line, header) == 0;
        } else if (line[0] == '[') {
            break;
        } else if (char *equals = std::strchr(line, '='); equals != nullptr) {
            *equals = '\0';
            ++entries;
        }
    }
    std::free(line);
    std::fclose(in);
    return entries;
}

// The floor of every rewrite: the new bytes into a file beside the target,
// synced, renamed over the target.
void write_fsync_rename(const std::string &path, const std::string &content) {
    // The temporary file sits in the same directory, so the rename replaces the target in one
    // step.
    std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The steps run in order and stop at the first failure: the bytes are synced before the
    // rename, so the name never points to unsynced data.
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        fail("cannot rewrite " + path);
    }
}

void register_size(int lines) {
    const std::string size = std::to_string(lines);
    // key_value_file always puts this key on its last line, so every look-up reads the whole file.
    const std::string last_key = key_name(lines);

    reference("ref/getline_strcmp/" + size, [lines, last_key](benchmark::State &state) {
        // The file is laid out once, outside the timed loop, so only the look-ups are measured.
        ScratchFile file("settings.conf", key_value_file(lines));
        char value[256];
        for (auto _ : state) {
            if (getline_strcmp(file.c_str(), last_key.c_str(), value, sizeof value) != 1) fail("no " + last_key);
            benchmark::DoNotOptimize(value);
        }
    }, Clock::kCpu);
    reference("ref/write_fsync_rename/" + size, [lines](benchmark::State &state) {
        std::string content = key_value_file(lines);
        ScratchFile file("settings.conf", content);
        // The same content is written each time, so the file's size never changes between rounds.
        for (auto _ : state) write_fsync_rename(file.path(), content);
    });
    reference("ref/getline_strcmp/sections/" + size, [lines](benchmark::State &state) {
        std::string last;
        ScratchFile file("smb.conf", section_file(lines, last));
        // The trailing newline matches the header line as getline returns it.
        std::string header = "[" + last + "]\n";
        for (auto _ : state) {
            if (getline_strcmp_section(file.c_str(), header.c_str()) != kSectionEntries) fail("no section " + last);
        }
    }, Clock::kCpu);
    reference("ref/write_fsync_rename/sections/" + size, [lines](benchmark::State &state) {
        std::string last;
        std::string content = section_file(lines, last);
        ScratchFile file("smb.conf", content);
        for (auto _ : state) write_fsync_rename(file.path(), content);
    });

    figure({"file/get_key_value/" + size, "ref/getline_strcmp/" + size,
            [lines, last_key](benchmark::State &state) {
                ScratchFile file("settings.conf", key_value_file(lines));
                char value[256];
                for (auto _ : state) {
                    // Any result of zero or less counts as not found, and the benchmark fails.
                    if (KLIBFileGetKeyValue(file.c_str(), last_key.c_str(), value, sizeof value, 0) <= 0) {
                        fail("no " + last_key);
                    }
                    benchmark::DoNotOptimize(value);
                }
            },
            1.3});
    figure({"file/set_key_value/" + size, "ref/write_fsync_rename/" + size,
            [lines, last_key](benchmark::State &state) {
                ScratchFile file("settings.conf", key_value_file(lines));
                const char *values[] = {"one value", "another value"};
                int turn = 0;
                for (auto _ : state) {
                    // `turn ^= 1` flips before indexing, so the values alternate, starting with
                    // "another value"; every call changes the last line.
                    if (KLIBFileSetKeyValue(file.c_str(), last_key.c_str(), values[turn ^= 1], KEST_KEY_VALUE_FORMAT) !=
                        1) {
                        fail("cannot set " + last_key);
                    }
                }
            }});
    figure({"file/get_section/" + size, "ref/getline_strcmp/sections/" + size,
            [lines](benchmark::State &state) {
                std::string last;
                ScratchFile file("smb.conf", section_file(lines, last));
                // The hash is allocated once and cleared each round, so the returned count covers
                // only this call and must equal kSectionEntries.
                KLIBSzHash *entries = PslKLIBSzHashAlloc(1024);
                for (auto _ : state) {
                    KLIBSzHashClear(entries);
                    if (KLIBFileGetSection(file.c_str(), last.c_str(), &entries) != kSectionEntries) {
                        fail("no section " + last);
                    }
                }
                KLIBSzHashFree(entries);
            }});
    figure({"file/set_section/" + size, "ref/write_fsync_rename/sections/" + size,
            [lines](benchmark::State &state) {
                std::string last;
                ScratchFile file("smb.conf", section_file(lines, last));
                KLIBSzHash *entries = PslKLIBSzHashAlloc(1024);
                // These are the same nine keys the section already has, so each rewrite keeps its
                // size. After the first round the new body is the same every time.
                for (int i = 1; i <= kSectionEntries; ++i) {
                    std::string key = "key_" + std::to_string(i);
                    KLIBSzHashSetValue(&entries, key.c_str(), "new value");
                }
                for (auto _ : state) {
                    // The format copies section_file's body-line layout of tab, key, " = " and
                    // value.
                    if (ErrKLIBFileSetSection(file.c_str(), last.c_str(), nullptr, entries, "\t%s = %s\n") != 1) {
                        fail("cannot set section " + last);
                    }
                }
                KLIBSzHashFree(entries);
            }});

    // The line-file operations, on the same key-value file.
    figure({"file/get_line/" + size, "ref/getline_strcmp/" + size,
            [lines, last_key](benchmark::State &state) {
                ScratchFile file("settings.conf", key_value_file(lines));
                // Including '=' makes the prefix match the whole key, not a longer one that starts
                // with it.
                std::string prefix = last_key + "=";
                char line[256];
                for (auto _ : state) {
                    if (KLIBFileGetLine(file.c_str(), prefix.c_str(), line, sizeof line, OP_FIND_PREFIX) <= 0) {
                        fail("no line " + prefix);
                    }
                    benchmark::DoNotOptimize(line);
                }
            }});
    figure({"file/set_line/" + size, "ref/write_fsync_rename/" + size,
            [lines, last_key](benchmark::State &state) {
                ScratchFile file("settings.conf", key_value_file(lines));
                std::string prefix = last_key + "=";
                // Both replacement lines keep the prefix, so the next round finds the line again.
                std::string values[] = {prefix + "\"one value\"", prefix + "\"another value\""};
                int turn = 0;
                for (auto _ : state) {
                    if (KLIBFileSetLine(file.c_str(), prefix.c_str(), values[turn ^= 1].c_str(), OP_FIND_PREFIX) != 1) {
                        fail("cannot set line " + prefix);
                    }
                }
            }});
    figure({"file/replace_sub_str/" + size, "ref/write_fsync_rename/" + size,
            [lines](benchmark::State &state) {
                ScratchFile file("settings.conf", key_value_file(lines));
                const char *texts[] = {"value of", "value in"};
                int turn = 0;
                for (auto _ : state) {
                    // texts[turn] becomes texts[turn ^ 1], and then turn flips. Every key line has
                    // the text, so each call replaces something: "value of" becomes "value in" and
                    // later changes back.
                    if (KLIBFileReplaceSubStr(file.c_str(), texts[turn], texts[turn ^ 1]) <= 0) fail("nothing replaced");
                    turn ^= 1;
                }
            }});
}

}  // namespace
}  // namespace kest::bench

KEST_BENCH_REGISTER(file_key_value) {
    // Each size in kSizes is registered in turn: 200, then 2,000, then 20,000.
    for (int lines : kest::bench::kSizes) kest::bench::register_size(lines);
}
