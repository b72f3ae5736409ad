// The updater's entry: command line, edition, package directory, readiness,
// and the run through analysis, pre-flash fix-ups, flash, migration and
// rollback, with a status record at every stage and an exit code naming the
// first failure.
#include "updater/updater.hpp"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include <kest/file.h>
#include <kest/mtd.h>
#include <kest/net.h>
#include <kest/proc.h>

#include "platform/platform.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/analysis/analyze.hpp"
#include "updater/analysis/check_package.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/disk_on_chip/msys_update.hpp"
#include "updater/exit_codes.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/flash/hold_termination.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/run/finish_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr long kMtdBufferCall = 405;
constexpr int kUptimeLimit = 300;
constexpr const char *kCompleted = "Congratulation!! The update has been completed!!";
constexpr const char *kUntrustedJournal =
    "The update folder holds records of an earlier update that do not come from this Vaultor, and nothing was "
    "changed. Remove the folder b@ckup from the update folder and start the update again.";

// Everything the run sequence carries from one step to the next.
struct Run {
    int code = 0;
    kest::UniqueFd saved_dir;
    kest::UniqueMalloc<unsigned char> fis_dir;
    int fis_count = 0;
    std::string restore_mtu;  // eth0's MTU to put back at the end, when changed
    timespec start{};         // when the run began
};

void print_usage() {
    std::printf("kest firmware updater\n");
    std::printf("updater [-h][-g][-v vol]\n");
    std::printf(" -g: for group update\n");
    std::printf(" -v: specify an avaible volume for upgrade task.\n");
}

// --help: the usage of -h, then what a person running it by hand needs,
// every exit code among it.
void print_help() {
    print_usage();
    std::printf("\n"
                "Updates the appliance's firmware from the unpacked package in the folder that\n"
                "holds this program (when started by a path), else in upd@te on the volume.\n"
                "\n"
                "Options:\n"
                "  -h          print the usage above and exit 0\n"
                "  --help      print this help and exit 0\n"
                "  -g          group update: no package analysis, no backup of the flash\n"
                "              partitions, no configuration migration, no rollback\n"
                "  -v VOLUME   the volume whose upd@te folder holds the package when the\n"
                "              program is started without a path (default /volume1)\n"
                "\n"
                "Progress: /tmp/update.progress; a sentence for the user: /tmp/update.message;\n"
                "the run's events: /var/log/kestupdate.log; details: the system log.\n"
                "\n"
                "Exit codes:\n");
    for (const UPDTEXITCODE &entry : kUPDTExitCodes)
        std::printf("  %3d  %.*s\n", entry.code, static_cast<int>(entry.meaning.size()), entry.meaning.data());
    std::printf("  other  on a disk-on-chip flash: the code of its update\n");
}

// Options; returns false when the program must end now with `*exit_code`.
bool parse_options(int argc, char *argv[], int *exit_code) {
    // Only for a person at a terminal: -h keeps its fixed output.
    static const struct option kLongOptions[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
    optind = 0;  // full re-initialisation, so a second run parses afresh
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, "hgv:", kLongOptions, nullptr)) != -1;) {
        switch (option) {
        case 'h':
            print_usage();
            *exit_code = 0;
            return false;
        case 'H':
            print_help();
            *exit_code = 0;
            return false;
        case 'g':
            gblGroupUpdate = 1;
            break;
        case 'v':
            std::snprintf(gszVolume, sizeof gszVolume, "%s", optarg);
            break;
        default:
            kest_syslog(LOG_ERR, "updater: invalid option [%c]\n", option);
            // The system log keeps the parser's "?"; whoever typed it is
            // told which word it was.
            if (optopt == 'v')
                std::fprintf(stderr, "updater: option -v needs a volume\n");
            else if (optopt != 0)
                std::fprintf(stderr, "updater: unknown option -%c\n", optopt);
            else
                std::fprintf(stderr, "updater: unknown option %s\n", argv[optind - 1]);
            std::fprintf(stderr, "Usage: updater [-h][-g][-v vol] (updater --help lists the options)\n");
            *exit_code = -1;
            return false;
        }
    }
    return true;
}

void select_edition() {
    int lumo = KESTIsLumo();
    UPDTSelectEdition(lumo);
    kest_syslog(LOG_ERR, lumo ? "This is lumo, gszDevMtdPartition=[%s]" : "This is not lumo, gszDevMtdPartition=[%s]",
                gszDevMtdPartition);
}

// The package directory: where the program was started from, else the
// volume's "upd@te". Returns 0 or the exit code.
int enter_package_dir(const char *argv0) {
    std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", argv0 ? argv0 : "");
    if (char *slash = std::strrchr(gszPackageDir, '/'))
        *slash = '\0';
    else
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s/upd@te", gszVolume);
    if (::chdir(gszPackageDir) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to chdir, errno = %d", __func__, __LINE__, errno);
        return 3;
    }
    if (!::getcwd(gszPackageDir, sizeof gszPackageDir)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to chdir, errno = %d", __func__, __LINE__, errno);
        return 3;
    }
    return 0;
}

// The MTU reset and the kernel's MTD driver buffer. Returns 0, or 23 when
// the kernel refused the buffer (the message is left to the caller).
int reserve_flash_buffer(Run &run) {
    if (gblMtdDriverBuffer != 1) return 0;
    char support_mtu[16] = "";
    char mtu[16] = "";
    if (KLIBFileGetKeyValue("/etc.defaults/kestinfo.conf", "supportMTU", support_mtu, sizeof support_mtu, 0) > 0 &&
        strcasecmp(support_mtu, "yes") == 0 &&
        KLIBFileGetKeyValue("/etc/kestinfo.conf", "eth0_mtu", mtu, sizeof mtu, 0) > 0 &&
        std::strcmp(mtu, "1500") != 0) {
        if (KESTNetSetMTUValue("1500", "eth0") >= 0) run.restore_mtu = mtu;
        // Setting the MTU may also record it, whatever the call returns;
        // only the interface is meant to run at 1500 during the update.
        // The recorded setting keeps the user's value: the migration
        // copies it to the bond, and a run that never reaches the end
        // must not leave 1500 behind.
        KESTNetConfSetMTUValue(mtu, "eth0");
    }
    if (kest::platform::kernel_call(kMtdBufferCall, 1) != 0) {
        int error = errno;
        kest_syslog(LOG_ERR, "%s(%d): fail to malloc mtd driver buffer, error = %d", __func__, __LINE__, error);
        if (error != ENOSYS) return 23;
    }
    return 0;
}

// The uptime rule, where the kernel buffer is not used. Returns 0 or 24.
int check_uptime() {
    if (gblMtdDriverBuffer == 1 || gblLumo || gblNoInitrd) return 0;
    struct sysinfo info;
    if (kest::platform::system_info(&info) != 0 || info.uptime > kUptimeLimit) {
        UPDTSetExtraMessage("To perform upgrade task, you have to REBOOT your Vaultor first.");
        return 24;
    }
    return 0;
}

// Reads the FIS directory into the run. Returns 0 or the exit code.
int read_fis_directory(Run &run) {
    int cb = 0;
    if (KESTMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cb) < 0 || cb <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get partition info", __func__, __LINE__);
        return 18;
    }
    run.fis_dir.reset(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(cb))));
    if (!run.fis_dir) {
        kest_syslog(LOG_ERR, "%s(%d): malloc fail, errno = %d", __func__, __LINE__, errno);
        return 16;
    }
    run.fis_count = KESTMTDGetPartitionInfo(gszDevMtdPartition, run.fis_dir.get(), cb, &cb);
    if (run.fis_count < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get partition info", __func__, __LINE__);
        return 18;
    }
    kest_syslog(LOG_ERR, "number of partitions = [%d]", run.fis_count);
    for (int index = 0; index < run.fis_count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(run.fis_dir.get(), index);
        kest_syslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", UPDTFISEntryName(entry).text,
                    static_cast<unsigned long>(UPDTFISFlashBase(entry)), static_cast<unsigned long>(UPDTFISSize(entry)),
                    static_cast<unsigned long>(UPDTFISDataLength(entry)));
    }
    return 0;
}

void set_stage(char stage, int percent) {
    chStage = stage;
    UPDTSetProgress(stage, percent);
}

void mark_clean_shutdown() {
    if (gblNoInitrd) {
        UPDTExecute(KESTIsSupportRAID() == 1 ? "mount /dev/md0 /tmpRoot" : "mount /dev/hda1 /tmpRoot");
        UPDTExecute("touch /tmpRoot/.NormalShutdown");
    } else {
        UPDTExecute("touch /.NormalShutdown");
    }
}

void run_migration(Run &run);
void conclude(Run &run, const std::function<int()> &roll_back);

// Steps 10 to 13 of the FIS path: fix-ups, flash, migration, rollback.
void run_fis_path(Run &run) {
    if ((run.code = UPDTPreFlashFixups()) != 0) return;

    set_stage('P', 0);
    if ((run.code = read_fis_directory(run)) != 0) return;
    UPDTSetProgress(chStage, 10);
    if (UPDTInitPatchInfo(run.fis_dir.get(), run.fis_count) < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to initialize patch info ", __func__, __LINE__);
        run.code = 19;
        return;
    }
    UPDTSetProgress(chStage, 20);
    if (!gblGroupUpdate && UPDTBackupOldPartition(run.fis_dir.get(), run.fis_count) < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to backup old patch info ", __func__, __LINE__);
        run.code = 15;
        return;
    }
    UPDTSetProgress(chStage, 60);

    int patched;
    {
        UPDTHoldTermination hold;
        patched = UPDTDoPatch(run.fis_dir.get(), run.fis_count);
    }
    if (patched < 0 || UPDTTerminationRequested(__func__)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", __func__, __LINE__);
        run.code = 20;
    } else {
        run_migration(run);
    }
    conclude(run, [&run] { return UPDTRollBack(run.fis_dir.get(), run.fis_count); });
}

// The steps after the write, for an update whose previous run wrote every
// new image and was cut off afterwards: the flash stays as it is.
void finish_written_update(Run &run) {
    chStage = 'P';
    run_migration(run);
    conclude(run, [] { return UPDTRollBackInterrupted(); });
}

// Stage C: the media fix-ups and the configuration update pass, once the
// flash holds the new images.
void run_migration(Run &run) {
    kest_syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
    UPDTSetProgress(chStage, 100);
    set_stage('C', 0);
    if (!gblGroupUpdate) {
        UPDTMediaFixups();
        if (UPDTUpdateConfig() == -1) run.code = 17;
    }
}

// The end of the flash and migration stages: the result, or the way back
// through `roll_back` (returns 0 or -1) after a failure.
void conclude(Run &run, const std::function<int()> &roll_back) {
    if (run.code == 0) {
        UPDTJournalStep("done");
        UPDTSetProgress(chStage, 100);
        UPDTMoveSystemArchive(__func__);
        mark_clean_shutdown();
        set_stage('R', 0);
        kest_syslog(LOG_ERR, "%s", kCompleted);
        UPDTWriteLog(kCompleted);
    } else if (!gblGroupUpdate) {
        int rolled_back;
        {
            UPDTHoldTermination hold;
            rolled_back = roll_back();
        }
        if (rolled_back < 0) {
            kest_syslog(LOG_ERR, "%s: UPDTRollBack() fail", __func__);
            run.code = UPDTFlashNotRestored();
        }
        kest_syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
    }
    // The backup set is what the next run restores from when the way back failed.
    if (run.code != kUPDTFlashNotRestored) UPDTRemoveBackupDir();
}

void report_failure(int code) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", code);
    kest_syslog(LOG_ERR, "%s", text);
    UPDTWriteLog(text);
}

// Step 15: what every run that got past the option parsing does last.
int finish(Run &run) {
    if (gblMtdDriverBuffer == 1 && kest::platform::kernel_call(kMtdBufferCall, 0) != 0)
        kest_syslog(LOG_ERR, "%s(%d): fail to free mtd driver buffer, error = %d", __func__, __LINE__, errno);
    run.fis_dir.reset();
    UPDTReleasePackageFiles();
    if (::fchdir(run.saved_dir.get()) != 0) run.code = 2;
    run.saved_dir.reset();
    if (run.code != 0) report_failure(run.code);
    if (!run.restore_mtu.empty()) KESTNetSetMTUValue(run.restore_mtu.c_str(), "eth0");
    UPDTSetProgress(chStage, -run.code);
    return run.code;
}

// The end of a run whose package cannot be used. An update that an earlier
// run left half done is put back all the same, from its own journal and
// copies: they are enough, and waiting for a good package would leave the
// appliance with a torn flash in the meantime.
int finish_refused(Run &run) {
    UPDTJournal journal = UPDTJournalRead();
    if (!journal.found || !journal.trusted || !journal.flash || journal.done) return finish(run);
    kest_syslog(LOG_ERR, "%s(%d): the package cannot be used; the interrupted update is put back from its backup",
                __func__, __LINE__);
    if (gblMtdDriverBuffer == 1 && kest::platform::kernel_call(kMtdBufferCall, 1) != 0)
        kest_syslog(LOG_ERR, "%s(%d): fail to malloc mtd driver buffer, error = %d", __func__, __LINE__, errno);
    int recovery = UPDTPutBackInterruptedUpdate(KESTMTDIsMSys() == 1 ? UPDTMSysRestoreAll : nullptr);
    // The flash changed either way: the record must not say it did not.
    chStage = 'P';
    run.code = recovery < 0 ? UPDTFlashNotRestored() : 20;
    return finish(run);
}

}  // namespace

int UPDTMain(int argc, char *argv[]) {
    kest_syslog(LOG_ERR, "%s(%d): Start of the updater...", __func__, __LINE__);
    chStage = 'A';
    UPDTSetProgress(chStage, 0);
    UPDTInitLog();
    UPDTWriteLog("Start of the update...");
    std::snprintf(gszVolume, sizeof gszVolume, "%s", "/volume1");

    int exit_code = 0;
    if (!parse_options(argc, argv, &exit_code)) return exit_code;

    select_edition();
    gblNoInitrd = ::access("/initrd", F_OK) != 0 ? 1 : 0;

    Run run;
    clock_gettime(CLOCK_REALTIME, &run.start);
    run.saved_dir.reset(::open(".", O_RDONLY | O_CLOEXEC));
    if (!run.saved_dir) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open current directory. errno=%d", __func__, __LINE__, errno);
        // Nothing was reserved or changed yet: the run only reports.
        report_failure(1);
        UPDTSetProgress(chStage, -1);
        return 1;
    }

    if ((run.code = enter_package_dir(argc > 0 ? argv[0] : nullptr)) != 0) return finish(run);
    // A damaged or foreign package is refused before any setting, flash or
    // backup is touched, and before an interrupted update is resumed with it.
    if ((run.code = UPDTCheckPackage()) != 0) return finish_refused(run);
    UPDTSetProgress(chStage, 10);

    if (!gblGroupUpdate) {
        if ((run.code = ErrUPDTIAnalyze_WholeSystem()) != 0) {
            kest_syslog(LOG_ERR, "%s(%d): fail to analyze, error = %d", __func__, __LINE__, run.code);
            return finish_refused(run);
        }
        UPDTSetProgress(chStage, 100);
    }

    // The way back of an interrupted update writes the flash too, so the
    // kernel buffer comes first; the recovery then comes before any
    // refusal, so that no refused run leaves the flash half old, half new.
    int refused = reserve_flash_buffer(run);
    int recovery = kUPDTNothingInterrupted;
    if (UPDTJournalRead().found)
        recovery = UPDTResolveInterruptedUpdate(KESTMTDIsMSys() == 1 ? UPDTMSysRestoreAll : nullptr);
    if (recovery == kUPDTJournalUntrusted) {
        // Someone else's records of an "interrupted update" are never acted
        // on; the flash and the folder stay as they are.
        UPDTSetExtraMessage(kUntrustedJournal);
        UPDTWriteLog("The backup folder holds records that are not this Vaultor's own: nothing was changed.");
        run.code = kUPDTPackageRefused;
        return finish(run);
    }
    if (recovery < 0) {
        chStage = 'P';
        run.code = UPDTFlashNotRestored();
        return finish(run);
    }
    if (recovery == kUPDTFlashRestored && UPDTTerminationRequested(__func__)) {
        // Held while the old flash was put back: the run stops with it.
        chStage = 'P';
        run.code = 20;
        return finish(run);
    }
    if (recovery == kUPDTFlashAlreadyWritten) {
        // The flash is new already: a reboot now would start the new
        // firmware on the old configuration, so no refusal stops the rest.
        if (!gblGroupUpdate) UPDTRemoveStaleTemporaries(run.start);
        finish_written_update(run);
        return finish(run);
    }
    if (refused != 0) {
        UPDTSetExtraMessage("Please reboot the system and upgrade immediately.");
        run.code = refused;
        return finish(run);
    }
    if ((run.code = check_uptime()) != 0) return finish(run);

    if (!gblGroupUpdate) UPDTRemoveStaleTemporaries(run.start);
    if (KESTMTDIsMSys() == 1)
        run.code = UPDTMSysUpdate(&chStage);
    else
        run_fis_path(run);
    return finish(run);
}
