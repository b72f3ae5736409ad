// smb.conf read section by section.
#include "sdk/account/smb_conf_sections.hpp"

#include <kest/error.h>
#include <kest/file.h>
#include <kest/str.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "sdk/account/share_record.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::share {

namespace {

// Starts a section at the header `line` (a header line). Returns false when
// memory runs out.
bool begin_section(ConfSection &section, const char *line) {
    section = ConfSection{};
    const char *open = std::strchr(line, '[');
    const char *close = std::strrchr(line, ']');
    size_t length = static_cast<size_t>(close - open - 1);
    if (length > kSectionNameMax) {
        // A name this long cannot be a key of the record file.
        kest_syslog(LOG_ERR, "%s:%d section name too long, section dropped", KEST_HERE);
        section.dropped = true;
        return true;
    }
    std::memcpy(section.name, open + 1, length);
    section.name[length] = '\0';
    section.reserved = is_reserved_section(section.name);
    if (section.reserved) {
        section.lines.reset(PslKLIBSzListAlloc(0));
        return section.lines && KLIBSzListPush(&section.lines.ref(), section.name) >= 0;
    }
    section.keys.reset(PslKLIBSzHashAlloc(0));
    if (!section.keys) KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
    return static_cast<bool>(section.keys);
}

// Samba's own comment lines carry nothing for the share.
bool is_comment(const char *line) { return *line == '#' || *line == ';'; }

// Adds a body line (trimmed in place; `raw` as read) to the section.
// Returns false when memory runs out; a line that is no key is kept aside
// as it is.
bool add_line(ConfSection &section, char *line, const std::string &raw) {
    KLIBStrTrimSpace(line, nullptr);
    if (section.reserved) return KLIBSzListPush(&section.lines.ref(), line) >= 0;
    if (*line == '\0') return true;
    if (is_comment(line)) {
        section.odd_lines.push_back(raw);
        return true;
    }
    UniqueMalloc<KLIBSzList> pair(PslKLIBSzListAlloc(0));
    if (!pair) return false;
    if (KLIBStrSepPair(line, &pair.ref()) != 0) {
        if (KLIBErrGet() == ERR_KLIB_OUT_OF_MEMORY) return false;
        kest_syslog(LOG_ERR, "%s:%d Failed to set section data. section[%s], kesterr=0x%04X", KEST_HERE, section.name,
                    KLIBErrGet());
        section.odd_lines.push_back(raw);
        return true;
    }
    if (KLIBSzHashSetValue(&section.keys.ref(), KLIBSzListGet(pair.get(), 0), KLIBSzListGet(pair.get(), 1)) < 0) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return false;
    }
    return true;
}

}  // namespace

int read_conf_sections(FILE *in, SectionSink sink, void *context) {
    kest::file::LineReader reader(in);
    ConfSection section;
    bool in_section = false;
    section.preamble = true;
    while (reader.next()) {
        std::string_view read = reader.line();
        if (!read.empty() && read.back() == '\n') read.remove_suffix(1);
        const std::string raw(read);
        char *line = reader.data();
        int length = static_cast<int>(std::strlen(line));
        if (KLIBFileIsSectionLine(line, length) && raw.find('\0') == std::string::npos) {
            if (!section.raw_lines.empty()) sink(section, context);
            if (!begin_section(section, line)) return -1;
            section.raw_lines.push_back(raw);
            in_section = true;
            continue;
        }
        section.raw_lines.push_back(raw);
        if (!in_section || section.dropped) continue;
        // A NUL byte cuts what a C reader sees of the line: kept as read.
        if (raw.find('\0') != std::string::npos) {
            section.odd_lines.push_back(raw);
            continue;
        }
        if (!add_line(section, line, raw)) return -1;
    }
    if (!reader.at_end()) {
        kest_syslog(LOG_ERR, "%s:%d Fail to read the end of the file. errno=%d/%m", KEST_HERE, errno);
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    if (!section.raw_lines.empty()) sink(section, context);
    return 0;
}

}  // namespace kest::share
