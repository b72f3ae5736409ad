// kestsim's reusable part: simulated appliance roots, update packages, an
// updater run with its results, and a look at the flash afterwards.
//
// Every function takes the appliance root as a prefix: the root directory
// on the host (where the updater is started through tools/kest-sandbox), or
// "/" inside the sandbox (where the updater is started directly).
//
// kestsim keeps its own files in the root's sim/kestsim/ (the simulated
// kernel does not look there): the flash as it was before the last run
// (snapshot/, laid out like a root so the simulation's readers work on it)
// and the updater's output (updater.out).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_devices_setup.hpp"
#include "platform/sim/sim_disk.hpp"
#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"

namespace kest::kestsim {

inline constexpr const char *kDefaultPackageDir = "/volume1/upd@te";

// ---- Appliance ---------------------------------------------------------------

enum class Edition { kStandard, kLumo };

// A change to the appliance's files: a key set or removed in a key-value
// file (as the library writes them: key="value"), or a whole file written.
// Paths are appliance paths ("/etc/kestinfo.conf").
struct ContentEdit {
    enum class Kind { kSetKey, kRemoveKey, kWriteFile };
    Kind kind = Kind::kSetKey;
    std::string path;
    std::string key{};
    std::string value{};      // the key's value, or the file's content
};

// A kernel answer that fails with `error`: "uptime", "flash_type" or
// "mtd_buffer" (a system call or sysinfo), or DEVICE:REQUEST for a request on
// an md array ("md0:size": array_info, size, sync) or on a network interface
// ("eth0:set_mtu": flags, hwaddr, ipv4, mtu, set_mtu, ethtool).
struct KernelError {
    std::string what;
    int error = 0;
};

// A fault of the FIS directory as stored on the flash (the partitions stay
// where they are): one entry's field ("base", "size" or "datalen") says
// `value`, the entry is missing (`field` "missing": the later ones move up),
// or the whole directory reads erased (`entry` empty).
struct FisDamage {
    std::string entry{};
    std::string field{};
    uint32_t value = 0;
};

struct ApplianceSpec {
    Edition edition = Edition::kStandard;
    sim::FirmwareVersion version{};            // installed; its extractsize is not used
    // The flash: a RedBoot FIS flash (the edition's default when unset), or a
    // disk-on-chip when `chip` is set.
    std::optional<sim::FlashLayout> flash{};
    std::optional<sim::MSysLayout> chip{};
    long uptime = 120;                         // seconds since boot
    bool initrd = true;                        // the directory "/initrd" exists
    bool raid = false;                         // system on "/dev/md0" instead of "/dev/hda1"
    std::vector<sim::DiskPartition> disk{};    // "/dev/hda" primary partitions; empty: a default disk
    std::vector<sim::NetInterface> interfaces{};  // empty: eth0 at 1000 Mbit/s, MTU 1500
    // Answers of system call 401 (flash type: "fis", "disk-on-chip" or
    // "errno N") and 405 (MTD driver buffer: "ok" or "errno N"); empty: the
    // call does not exist. Unset 401: what the flash is.
    std::optional<std::string> flash_type{};
    std::string mtd_buffer = "ok";
    std::optional<std::string> hw_version{};   // first line of kest_hw_version; unset: the edition's
    std::string serial = "KS07N00123";          // kest_serial (region letter "N")

    // Scenario details, applied in this order once the appliance is laid
    // out (before its snapshot):
    std::vector<int> volumes{};                // extra volume folders "/volumeN" (N >= 2)
    // With `raid`: md0's size in KiB (unset: its member's size), or an
    // array that is not running (no md0 state: the kernel answers ENODEV).
    std::optional<uint64_t> md0_kib{};
    bool md0_running = true;
    std::vector<ContentEdit> edits{};          // in the order given
    std::vector<KernelError> kernel_errors{};
    std::vector<FisDamage> fis_damage{};       // in the order given
};

// The editions' default flashes (64 KiB erase blocks, every partition
// locked, the FIS directory listing them all) and a small disk-on-chip.
sim::FlashLayout default_flash(Edition edition);
sim::MSysLayout default_chip();
std::vector<sim::DiskPartition> default_disk();

// A flash description from its text form, one item a line ('#' starts a
// comment):
//   base 0xffe00000 | size 0x200000 | erasesize 0x10000
//   partition mtd1 size 0xa0000 data 0x8c3a4 [offset 0xffe00000] [unlocked] name zImage
// or, for a disk-on-chip:
//   chip [capacity 967] [unitsize 16384]
//   partition mtd0 units 4 data 0xa448 name RedBoot
// `name` takes the rest of the line. Returns false with `error` set when
// the text cannot be read.
struct FlashDescription {
    std::optional<sim::FlashLayout> flash;
    std::optional<sim::MSysLayout> chip;
};
bool parse_flash_description(const std::string &text, FlashDescription &description, std::string &error);

// Lays out a simulated appliance under `root` (which must hold the empty
// skeleton of `kest-sandbox --init`): installed version and settings, flash,
// kernel answers, disk, network, and a snapshot of the flash as created.
// Returns the problems that stopped it; empty on success.
std::vector<std::string> create_appliance(const std::string &root, const ApplianceSpec &spec);

// The installed firmware's version record and model as the root holds them
// (keys it lacks stay unset).
sim::FirmwareVersion installed_version(const std::string &root);

// A version record file's version as "2.3.0.800" ("?" for a key it lacks),
// or empty when the file is missing.
std::string version_text(const std::string &version_file);

// ---- Package -----------------------------------------------------------------

struct PackageImage {
    std::string file;            // "zImage", "rd.bin", "hda1.tgz", ...
    uint32_t size = 0;           // recognisable bytes of this length, unless `from` is set
    std::string from{};          // a host file to copy instead
};

struct PackageSpec {
    std::string dir = kDefaultPackageDir;   // as the appliance sees it
    sim::FirmwareVersion version{};         // buildnumber 800 by default (set below)
    // Unset: "zImage", "rd.bin" and "AllLib.tgz" (those the root's flash has
    // partitions for), each filling three quarters of its partition.
    std::optional<std::vector<PackageImage>> images{};
    std::optional<PackageImage> hda1{};     // "hda1.tgz", moved to the volume after a good update
    bool manifest = true;                   // "MANIFEST": every file's SHA-256, size and name
    std::string sign_key{};                 // a private key file of make_key_pair: sign the manifest
    // The program shipped as the package's "updater" (listed in the manifest
    // like every file); unset: updater-sim beside this program, when built.
    std::optional<std::string> updater{};
    PackageSpec() { version.buildnumber = "800"; }
};

// The image files of a package and the partitions they are written to
// ("RedBoot.msys" to "RedBoot", "rd.bin" to "rd.gz", the others the same).
const std::vector<std::pair<std::string, std::string>> &image_partitions();

// Writes the unpacked package under `root` + `spec.dir`, replacing what was
// there: "VERSION" and the images. Returns the problems; empty on success.
std::vector<std::string> create_package(const std::string &root, const PackageSpec &spec);

// Writes "MANIFEST" into the package directory `dir` (as the appliance sees
// it): one line for each plain file there (the package's updater among them)
// but the manifest and its signature. Returns the problems; empty on success.
std::vector<std::string> write_manifest(const std::string &root, const std::string &dir);

// Signs the package's manifest with the private key in the host file
// `key_file` ("MANIFEST.sig"); `fingerprint`, when given, receives the
// key's. Returns the problems (never the key's text); empty on success.
std::vector<std::string> sign_manifest(const std::string &root, const std::string &dir, const std::string &key_file,
                                       std::string *fingerprint = nullptr);

// A new signing key pair in the host folder `dir`: NAME.key (the private
// key, mode 0600) and NAME.pub. Makes `dir` when its parent folder exists;
// refuses to replace either file.
struct KeyPairFiles {
    std::string private_key, public_key;
    std::string fingerprint;      // as the updater's system log names the key
    std::string appliance_file;   // where create --trust installs it on an appliance
    bool made_folder = false;     // `dir` did not exist
};
std::vector<std::string> make_key_pair(const std::string &dir, const std::string &name, KeyPairFiles &files);

// The edit that installs the public key of the host file `public_key_file`
// as a trusted package signer of the appliance; unset with `error` when the
// file holds no public key.
std::optional<ContentEdit> trusted_key_edit(const std::string &public_key_file, std::string &error);

// The bytes of a generated image (recognisable, differing from the flash's).
std::string image_bytes(const std::string &file, const std::string &buildnumber, uint32_t size);

// ---- Run -------------------------------------------------------------------------

// One record of the progress file: stage letter and percent (a negative
// percent is the final record of a failed run: minus the exit code).
struct Progress {
    char stage = 0;
    int percent = 0;
    bool operator==(const Progress &) const = default;
};

// Reads a progress record ("P:60:" followed by padding).
std::optional<Progress> parse_progress(const std::string &record);
// What a stage letter covers.
std::string stage_name(char stage);
// What an exit status of the updater means (the shell's view: -1 is 255).
std::string exit_meaning(int status);

// Termination requests (SIGINT, SIGTERM, SIGHUP) the caller received while
// a run goes on, as its signal handlers count them: the first is passed on to
// the updater, which ends as it decides (held while the flash changes, then
// rolled back); a second only stops the wait, and the updater goes on.
struct Interruptions {
    volatile std::sig_atomic_t count = 0;
    volatile std::sig_atomic_t first = 0, second = 0;  // the signals
};

struct RunOptions {
    // A program run in place of the package's own updater, installed once
    // the package as shipped was verified; empty: the package's own (one
    // without an updater gets updater-sim beside this program first, and is
    // then verified with it). A run that resumes an interrupted update uses
    // this program or updater-sim, unverified: recovery must not depend on
    // what the package directory holds now.
    std::string updater;
    // kest-verify-package, run in the root on the package before its updater
    // starts, as the appliance's interface does; empty: the one beside this
    // program.
    std::string verifier{};
    std::string dir = kDefaultPackageDir; // the package directory, as the appliance sees it
    // Where the updater is installed and started, as the appliance sees it
    // (empty: <dir>/updater), and its argv[0] (unset: that path).
    std::string updater_path{};
    std::optional<std::string> argv0{};
    // Fault rules of the simulated flash or disk-on-chip (fault_rule_problem)
    // for this run only: added before it starts, removed once it ended;
    // their attempts and erases count this run's requests.
    std::vector<std::string> faults{};
    std::vector<std::string> arguments{}; // the updater's options
    // Start it through this kest-sandbox script with --root; empty: start it
    // directly (the caller is inside the sandbox already, `root` is "/").
    std::string sandbox{};
    double timeout_seconds = 0;           // 0: wait as long as it takes
    // Cut the run short with `cut_signal` (SIGKILL: a power loss to the
    // flash; SIGINT, SIGTERM: a request the updater handles) right after it
    // wrote the record `cut_at_record`, or right before its flash (or chip)
    // request number `cut_at_request` of this run, counted from 1: the
    // simulated kernel sends it (sim_cut.hpp). Also what the time-out sends.
    std::optional<Progress> cut_at_record{};
    int cut_at_request = 0;
    int cut_signal = SIGKILL;
    const Interruptions *interruptions = nullptr;  // none: nothing is passed on
    std::function<void(const Progress &)> on_progress{};  // each new record seen while it runs
    // Once, when the updater's journal shows it began to roll the flash back
    // (it writes no records meanwhile).
    std::function<void()> on_rollback{};
};

struct RunResult {
    bool started = false;
    bool busy = false;                    // another run holds the root
    // The package verification's reason when it refused the package before
    // its updater started (status then 26, the flash untouched).
    std::string refused{};
    std::string error{};                  // why it did not start or finish
    int status = -1;                      // exit status, 0-255; -1 when it ended by a signal
    int signal = 0;
    bool timed_out = false;
    // The cut (or time-out) that kestsim made, in words: the signal and where
    // the run was ("SIGKILL after P:70, the write of the new images, 14 flash
    // requests made"); empty when none was made.
    std::string cut{};
    int interrupted = 0;                  // the termination request passed on to the updater
    std::optional<Progress> interrupted_at{};  // the last record before it
    size_t interrupted_after = 0;         // how many records had come by then
    // A second request came: the wait stopped, the updater goes on and nothing
    // after the records seen so far was collected.
    int abandoned = 0;
    std::vector<Progress> progress{};     // records written, in order
    bool complete_history = false;        // every record (the simulated kernel's journal), not a poller's sample
    std::optional<Progress> final_progress{};  // the record left at the end
    std::optional<std::string> message{}; // the message file's contents, when written
    // The installed version before and after; a completed update installs
    // the package's VERSION, as booting into the new build would.
    std::string version_before{}, version_after{};
    std::vector<std::string> log{};       // update log lines this run added
    std::vector<std::string> syslog{};    // system-log lines this run added
    std::string output{};                 // what the updater printed
};

// Why `rule` is not a fault rule the simulation of the appliance under
// `root` understands, or empty when it is one. Flash: "fail mtdN REQUEST
// errno E [attempts K...]" (REQUEST: info, erase, lock, unlock, place, fis),
// "corrupt mtdN offset X erases K", "unreadable PATH"; disk-on-chip: "fail
// query|format|partition errno E [attempts K...]", "unreadable PATH after
// REQUEST".
std::string fault_rule_problem(const std::string &root, const std::string &rule);

// Snapshots the flash (unless the package directory's journal shows an
// update interrupted after it changed the flash: the snapshot taken before
// that one stays, as the flash this run's recovery goes back to) and keeps
// the package with it, installs the updater into the package directory,
// removes the previous run's progress and message files, starts it by its
// path as the appliance does, follows its progress records until it ends
// and collects the results. Refuses (`busy`) while another run holds the
// root.
RunResult run_updater(const std::string &root, const RunOptions &options);

// ---- Inspect -------------------------------------------------------------------

// Copies the flash's state and device files into sim/kestsim/snapshot.
bool snapshot_flash(const std::string &root);

// Keeps a copy of the package in `dir` (its VERSION and images) with the
// snapshot: the package a run installs, which inspect judges that run's
// partitions by whatever package lies in the directory later.
bool snapshot_package(const std::string &root, const std::string &dir);

struct FisEntry {
    std::string name;
    uint32_t base = 0, size = 0, data_length = 0;
};

// What changed in one partition since the snapshot.
struct PartitionChange {
    int device = -1;
    std::string name;
    std::string what;       // "unchanged", or the changes in words
    bool changed = false;
    // "old" (its bytes from before), "new" (the package's image), "torn"
    // (neither: an audit failure), "changed" (a partition the package has
    // no image for, such as the FIS directory), or empty (gone or added).
    std::string state{};
    // Whether it holds the package's image now; unset when the package has
    // none for it.
    std::optional<bool> holds_image{};
};

struct Inspection {
    bool fis_flash = false, disk_on_chip = false;
    std::optional<sim::FlashGeometry> geometry{};
    std::vector<FisEntry> fis{};                 // the FIS directory as on the flash now
    std::vector<sim::DeviceState> devices{};     // the partitions now
    std::optional<sim::MSysChip> chip{};
    bool has_snapshot = false;
    std::vector<PartitionChange> changes{};      // against the snapshot
    // The snapshot's layout: its partitions (FIS flash) or chip division.
    std::optional<sim::FlashGeometry> geometry_before{};
    std::vector<sim::DeviceState> devices_before{};
    std::optional<sim::MSysChip> chip_before{};
    std::vector<std::string> fis_changes{};      // FIS entries added, removed or changed
    std::vector<std::string> audit{};            // problems of the simulated flash, torn partitions among them
    std::string installed_version{}, package_version{};  // "2.3.0.800"; empty when unreadable
    // The partitions are judged by the package of the run the snapshot was
    // taken for (kept with it), whose version this is; otherwise (no run
    // since the snapshot) by the package directory's images.
    bool judged_by_run_package = false;
    std::string run_package_version{};
    bool changed() const;
};

// Reads the flash under `root` and compares it with the snapshot; image
// files in the package directory `dir` name the contents they match.
Inspection inspect(const std::string &root, const std::string &dir = kDefaultPackageDir);

// The FIS entries of a directory partition's bytes, up to the first empty slot.
std::vector<FisEntry> parse_fis_directory(const std::string &bytes);

// ---- Reports ---------------------------------------------------------------------

std::string format_inspection(const Inspection &inspection);

// A self-contained SVG picture of the flash: the partitions before the run
// and now as bars on one address axis (units on a disk-on-chip), coloured
// by old, new or torn, moved and resized ones outlined, with a legend and
// the changes and the audit as text below. `title` heads the picture.
std::string format_svg(const Inspection &inspection, const std::string &title);

// The run's stage records in words for a person: the stage's name
// ("analysing", "backing up", "writing", "migrating", "finishing"), its own
// percentage, and how far the whole run is (0-100, never backwards on a
// successful run).
struct OverallProgress {
    std::string stage;
    int stage_percent = 0;
    int overall = 0;
    bool failed = false;     // the final record of a failed run
    bool rolling_back = false;  // the write failed or was interrupted: the flash goes back
};
class ProgressTracker {
public:
    OverallProgress next(const Progress &progress);
    // The rollback began: the bar stays where it was, under its own stage.
    OverallProgress rollback();

private:
    bool rolling_back_ = false;
    std::optional<Progress> previous_;
    bool writing_ = false;   // the flash stage's backup is done
    int overall_ = 0;
};

// Where in the run the first `records` of `progress` end, in words: "the
// package analysis", "the backup of the flash", "the write of the new
// images", "the rollback", "the configuration migration", "the end of the
// run" (the backup and the write share stage P and its percentages).
std::string run_step(const std::vector<Progress> &progress, size_t records);

// One line of at most `columns` - 1 characters: the overall bar, its
// percentage, the stage and the stage's percentage.
std::string render_bar(const OverallProgress &progress, int columns);

// What the run did to each partition, from the system log and the flash now.
struct PartitionRun {
    int device = -1;
    std::string name;
    bool backed_up = false;
    int erases = 0, writes = 0, verifies = 0;
    std::string now;        // old, new, torn, changed (Inspection's states)
};
std::vector<PartitionRun> partition_runs(const RunResult &result, const Inspection &inspection);

// The cause of a failed run in words, taken from its system-log lines.
std::string failure_cause(const RunResult &result);

// The run's report: per-partition table, the exit code with its meaning,
// the cause of a failure, where the full log is (`log_path`), and last the
// verdict line.
std::string format_report(const RunResult &result, const Inspection &inspection, const std::string &log_path);

// The report's verdict without "Verdict: " ("UPDATED from 2.3.0.700 to
// 2.3.0.800", "FAILED, the flash is untouched", ...).
std::string run_verdict(const RunResult &result, const Inspection &inspection);

// The run's results and the flash after it as one JSON object, and an
// inspection as one; the schema is in the README ("kestsim's JSON").
std::string format_run_json(const RunResult &result, const Inspection &inspection, const std::string &log_path);
std::string format_inspection_json(const Inspection &inspection);

// What kestsim says when a second termination request stopped its wait
// while the updater goes on: what it was passed, and how to look later.
std::string format_abandoned(const RunResult &result, const std::string &root);

// Everything the run left, for the log file: records, update log, system
// log, the updater's output.
std::string format_run(const RunResult &result);

}  // namespace kest::kestsim
