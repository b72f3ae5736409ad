// Every exit code the updater ends with, and what it means to the person who
// started the update. Tools that report a run (kestsim) read the meanings
// here: a new code belongs in this table.
#pragma once

#include <string_view>

struct UPDTEXITCODE {
    int code;                  // as the shell sees it: -1 is 255
    std::string_view meaning;
};

inline constexpr UPDTEXITCODE kUPDTExitCodes[] = {
    {0, "success (also after -h)"},
    {255, "unknown option, or -v without a value"},
    {1, "the current directory could not be opened"},
    {2, "returning to the saved directory at the end failed"},
    {3, "the package directory could not be entered"},
    {6, "package analysis: an installed version key is missing, or the installed major version or build number is 0"},
    {7, "package analysis: the package VERSION is missing or unusable, or lacks a key, or its major version or "
        "build number is 0"},
    {8, "package analysis: no \"unique\" in /etc.defaults/kestinfo.conf"},
    {9, "package analysis: no \"unique\" in the package VERSION"},
    {10, "package analysis: the package's build number is not above the installed one"},
    {12, "package analysis: the model identifiers differ, or one is empty"},
    {13, "package analysis: the installed or the package major version is below 2"},
    {15, "the backup of the flash partitions failed"},
    {16, "the system partition is too small for the package (or no memory for the FIS directory copy)"},
    {17, "the configuration migration failed; the flash was rolled back"},
    {18, "the FIS directory could not be read"},
    {19, "the flash plan could not be built"},
    {20, "writing the new images failed or was interrupted (the flash was rolled back), or the FIS directory repair "
         "failed"},
    {21, "the FTP passive-port fix-up failed"},
    {22, "package analysis: \"defaultfs\" could not be written to /etc/kestinfo.conf"},
    {23, "the kernel refused the MTD driver buffer"},
    {24, "the system has been up for more than 300 seconds (or its uptime cannot be read): reboot first. Only "
         "where the uptime rule stands in for the kernel's MTD driver buffer: an installed build of 350 or older, "
         "not the lumo edition, \"/initrd\" present, without -g"},
    {25, "the rollback could not restore every partition: the flash is in no known state; run the update again"},
    {26, "the package was refused before anything was changed: damaged or incomplete (a file differs from its "
         "manifest or is not listed in it), or not signed by a trusted key"},
};

// The meaning of `code`, or empty when the updater has no such code.
inline std::string_view UPDTExitMeaning(int code) {
    for (const UPDTEXITCODE &entry : kUPDTExitCodes)
        if (entry.code == code) return entry.meaning;
    return {};
}
