#include "platform/sim/sim_state.hpp"

#include <fstream>
#include <sstream>

namespace kest::sim {

std::optional<std::string> read_state(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> state_words(const std::string &path) {
    std::vector<std::string> words;
    if (auto content = read_state(path)) {
        std::istringstream in(*content);
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

std::vector<std::string> state_lines(const std::string &path) {
    std::vector<std::string> lines;
    if (auto content = read_state(path)) {
        std::istringstream in(*content);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

std::vector<std::vector<std::string>> state_rules(const std::string &path) {
    std::vector<std::vector<std::string>> rules;
    for (const std::string &line : state_lines(path)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (!words.empty()) rules.push_back(words);
    }
    return rules;
}

bool write_state(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

void append_state(const std::string &path, const std::string &line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << '\n';
}

std::string root_prefix(const std::string &root) {
    std::string result = root;
    while (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

std::optional<uint32_t> parse_u32(const std::string &text) {
    try {
        size_t used = 0;
        unsigned long long value = std::stoull(text, &used, 0);
        if (used != text.size() || value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<uint32_t>(value);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

int state_errno(const std::vector<std::string> &words) {
    if (words.size() == 2 && words[0] == "errno") return std::stoi(words[1]);
    return 0;
}

}  // namespace kest::sim
