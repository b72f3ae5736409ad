#include <kest/eventlog.h>
#include <kest/file.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/kestlog.hpp"
#include "sdk/support/log.hpp"

namespace {

// A size key's value as a byte count; 0 when it is not a positive number.
int parse_size(const char *text) {
    char *rest = nullptr;
    errno = 0;
    long value = std::strtol(text, &rest, 10);
    if (errno != 0 || rest == text || *rest != '\0' || value <= 0 || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

// The maximum size of the class from the configuration, compacting the file
// when the configuration is new or names a size; false when the
// configuration cannot be created.
bool apply_configured_size(int number, const kest::eventlog::LogClass &log_class) {
    // Classes 1 and 2 share the system log and its size.
    int size_class = number == 2 ? 1 : number;
    if (::access(KEST_LOG_CONF_PATH, F_OK) != 0) {
        if (KESTLogConfWriteDefault() != 0) return false;
        kest::eventlog::current_max = log_class.builtin_size;
        KESTLogChangeSize(kest::eventlog::current_max, size_class);
        return true;
    }
    if (number != 1 && number != 2) kest_syslog(LOG_INFO, "KEST : log file %s opened", KEST_LOG_CONF_PATH);
    char value[11];
    int size = KLIBFileGetKeyValue(KEST_LOG_CONF_PATH, log_class.size_key, value, sizeof value, 0) > 0
                   ? parse_size(value)
                   : 0;
    if (size > 0) {
        kest::eventlog::current_max = size;
        KESTLogChangeSize(size, size_class);
    } else {
        kest::eventlog::current_max = log_class.builtin_size;
    }
    return true;
}

}  // namespace

extern "C" int KESTLogEvent(int logClass, int level, unsigned int eventCode, const char *a1, const char *a2,
                            const char *a3, const char *a4) {
    if (logClass < 1 || logClass > 8) {
        kest_syslog(LOG_ERR, "logclass error!");
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const kest::eventlog::LogClass *log_class = kest::eventlog::log_class(logClass);
    if (log_class == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (!apply_configured_size(logClass, *log_class)) return -1;

    char path[32];
    const char *file = log_class->default_file;
    if (KLIBFileGetKeyValue(KEST_LOG_CONF_PATH, log_class->file_key, path, sizeof path, 0) > 0) file = path;

    // An empty argument is stored as one blank, so the viewer shows a field.
    const char *arguments[] = {a1, a2, a3, a4};
    for (const char *&argument : arguments) argument = argument == nullptr ? "" : (*argument == '\0' ? " " : argument);
    return KESTLogWrite(file, level, eventCode, arguments[0], arguments[1], arguments[2], arguments[3]) == 0 ? 0 : -1;
}
