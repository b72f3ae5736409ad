// The text form of a flash description, for layouts kestsim has no default for.
#include <sstream>

#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace kest::kestsim {

namespace {

std::optional<uint32_t> number(const std::string &text) { return sim::parse_u32(text); }

int device_number(const std::string &text) {
    if (text.size() != 4 || text.compare(0, 3, "mtd") != 0 || text[3] < '0' || text[3] > '7') return -1;
    return text[3] - '0';
}

// One "partition ..." line: its keyword-value pairs, the name taking the
// rest of the line.
struct PartitionLine {
    int device = -1;
    std::optional<uint32_t> size, data, offset, units;
    bool unlocked = false;
    std::string name;
};

bool parse_partition(std::istringstream &in, PartitionLine &line, std::string &error) {
    std::string device;
    if (!(in >> device) || (line.device = device_number(device)) < 0) {
        error = "a partition must begin with its device, mtd0 to mtd7";
        return false;
    }
    for (std::string word; in >> word;) {
        if (word == "name") {
            // The name takes the rest of the line, so it must come last; "partition mtd7 size
            // 0x1000 name FIS Directory" gives the name "FIS Directory".
            std::getline(in >> std::ws, line.name);
            // Trailing blanks and a carriage return are cut, so CRLF text gives the same name.
            while (!line.name.empty() && (line.name.back() == ' ' || line.name.back() == '\t' || line.name.back() == '\r'))
                line.name.pop_back();
            break;
        }
        if (word == "unlocked") {
            line.unlocked = true;
            continue;
        }
        std::string value;
        // Each numeric keyword selects its optional field; a keyword given twice keeps the later
        // value.
        std::optional<uint32_t> *field = word == "size" ? &line.size
                                         : word == "data" ? &line.data
                                         : word == "offset" ? &line.offset
                                         : word == "units" ? &line.units
                                                           : nullptr;
        if (!field) {
            error = "unknown word [" + word + "]";
            return false;
        }
        // The value must follow and parse through sim::parse_u32; a missing or unparsable value
        // fails the line.
        if (!(in >> value) || !(*field = number(value))) {
            error = "[" + word + "] needs a number";
            return false;
        }
    }
    if (line.name.empty()) {
        error = "a partition needs a name (name ... at the end of the line)";
        return false;
    }
    return true;
}

}  // namespace

bool parse_flash_description(const std::string &text, FlashDescription &description, std::string &error) {
    sim::FlashLayout flash;
    sim::MSysLayout chip;
    bool is_chip = false, is_flash = false;
    int number_of_line = 0;
    for (const std::string &raw : split_lines(text)) {
        ++number_of_line;
        std::istringstream in(raw);
        std::string keyword;
        // Blank lines and lines whose first word starts with '#' are skipped, but still counted so
        // error messages name the right line.
        if (!(in >> keyword) || keyword[0] == '#') continue;
        auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(number_of_line) + ": " + why;
            return false;
        };
        if (keyword == "base" || keyword == "size" || keyword == "erasesize") {
            std::string value;
            std::optional<uint32_t> parsed;
            if (!(in >> value) || !(parsed = number(value))) return fail("[" + keyword + "] needs a number");
            (keyword == "base" ? flash.base : keyword == "size" ? flash.size : flash.erase_size) = *parsed;
            is_flash = true;
        } else if (keyword == "chip") {
            is_chip = true;
            for (std::string word, value; in >> word;) {
                std::optional<uint32_t> parsed;
                // A chip line takes only "capacity N" and "unitsize N" pairs, in any order; any
                // other word or a bad number fails.
                if ((word != "capacity" && word != "unitsize") || !(in >> value) || !(parsed = number(value)))
                    return fail("chip takes [capacity N] and [unitsize N]");
                (word == "capacity" ? chip.capacity : chip.unit_size) = *parsed;
            }
        } else if (keyword == "partition") {
            PartitionLine line;
            std::string why;
            if (!parse_partition(in, line, why)) return fail(why);
            // A units value makes it a disk-on-chip partition. These are stored by position, so
            // the device number must equal the count so far: mtd0 first, then mtd1, and so on.
            if (line.units) {
                if (line.device != static_cast<int>(chip.partitions.size()))
                    return fail("disk-on-chip partitions are listed mtd0 to mtd7 in order");
                chip.partitions.push_back({line.name, *line.units, line.data.value_or(0)});
                is_chip = true;
            } else {
                // A FIS partition needs a size; it is locked unless "unlocked" was given, and its
                // offset stays empty when not given.
                if (!line.size) return fail("a partition needs [size N] (or [units N] on a disk-on-chip)");
                flash.partitions.push_back(
                    {line.name, line.device, *line.size, line.data.value_or(0), !line.unlocked, line.offset});
                is_flash = true;
            }
        } else {
            return fail("unknown item [" + keyword + "]");
        }
    }
    // Equal flags mean both kinds appeared or neither did; each case gets its own message.
    if (is_chip == is_flash) {
        error = is_chip ? "a description is either a FIS flash or a disk-on-chip, not both"
                        : "the description holds no partition";
        return false;
    }
    // The output is reset and filled only here, so a failed parse leaves the caller's description
    // as it was.
    description = {};
    if (is_chip)
        description.chip = chip;
    else
        description.flash = flash;
    return true;
}

}  // namespace kest::kestsim
