/*
 * Counts the section lines of a backup configuration file. A missing file counts as zero sets,
 * while a null path or a file that cannot be opened gives -1.
 */
#include <sys/stat.h>

#include <kest/backup.h>
#include <kest/error.h>
#include <kest/file.h>

#include <cstdio>

#include "sdk/file/line_reader.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTBackupConfSectionCount(const char *path) {
    if (path == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // A file that is not there holds no sets.
    struct stat status {};
    if (::stat(path, &status) != 0) return 0;
    kest::UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    int count = 0;
    kest::file::LineReader reader(in.get());
    // Only a result of exactly 1 counts, so any other answer from the section test, error values
    // included, is skipped.
    while (reader.next())
        if (KLIBFileIsSectionLine(reader.data(), static_cast<int>(reader.length())) == 1) ++count;
    return count;
}
