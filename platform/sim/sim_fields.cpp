/*
 * Reads and edits simple state files of "key word word..." lines. read_fields splits a file into
 * keys and their words, skipping blank lines and lines whose key starts with '#'. field_word,
 * field_number and field_errno pick typed values from the result, each falling back when the key
 * or its value is unusable. set_field rewrites a file line by line with one key's value replaced
 * or appended.
 */
#include "platform/sim/sim_fields.hpp"

#include <charconv>
#include <sstream>

#include "platform/sim/sim_state.hpp"

namespace kest::sim {

namespace {

// The line's key, or empty for a blank or comment line.
std::string line_key(const std::string &line) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    return key.empty() || key[0] == '#' ? std::string() : key;
}

}  // namespace

std::optional<Fields> read_fields(const std::string &path) {
    auto content = read_state(path);
    if (!content) return std::nullopt;
    Fields fields;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        // Only the first line of a key counts; later lines with the same key are skipped.
        if (key.empty() || key[0] == '#' || fields.count(key)) continue;
        std::vector<std::string> &words = fields[key];
        for (std::string word; in >> word;) words.push_back(word);
    }
    return fields;
}

std::string field_word(const Fields &fields, const std::string &key, const std::string &fallback) {
    auto found = fields.find(key);
    // The fallback is used both when the key is missing and when its line has no words.
    return found == fields.end() || found->second.empty() ? fallback : found->second[0];
}

long long field_number(const Fields &fields, const std::string &key, long long fallback) {
    std::string word = field_word(fields, key);
    int base = 10;
    const char *begin = word.data(), *end = word.data() + word.size();
    // A 0x or 0X prefix reads as hexadecimal: "0x1f" gives 31.
    if (word.rfind("0x", 0) == 0 || word.rfind("0X", 0) == 0) {
        base = 16;
        begin += 2;
    }
    long long value = 0;
    auto [stop, error] = std::from_chars(begin, end, value, base);
    // The whole word must be a number: "12k" or "0x" alone gives the fallback.
    return word.empty() || error != std::errc() || stop != end ? fallback : value;
}

int field_errno(const Fields &fields, const std::string &key) {
    auto found = fields.find(key);
    // Only the exact form "errno <number>" counts; "errno 5" gives 5, and anything else gives 0.
    if (found == fields.end() || found->second.size() != 2 || found->second[0] != "errno") return 0;
    int error = 0;
    const std::string &word = found->second[1];
    auto [stop, failure] = std::from_chars(word.data(), word.data() + word.size(), error);
    return failure == std::errc() && stop == word.data() + word.size() ? error : 0;
}

bool set_field(const std::string &path, const std::string &key, const std::string &value) {
    std::string content = read_state(path).value_or("");
    std::istringstream lines(content);
    std::string result;
    bool replaced = false;
    for (std::string line; std::getline(lines, line);) {
        // Only the first line with this key is replaced; comment lines never match. Other lines
        // are kept as they were, each ending in a newline.
        if (!replaced && line_key(line) == key) {
            line = key + " " + value;
            replaced = true;
        }
        result += line + "\n";
    }
    // A missing key, or a missing file read as empty, gets a new line at the end.
    if (!replaced) result += key + " " + value + "\n";
    return write_state(path, result);
}

}  // namespace kest::sim
