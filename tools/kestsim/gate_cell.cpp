// Running one cell of the gate: a copy of the group's appliance, the
// package run through kestsim's run with the cell's fault, and a look at
// what the run left.
#include "tools/kestsim/gate_cell.hpp"

#include <fcntl.h>
#include <strings.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/support/sha256.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::gate {

namespace {

// The package's folder inside every appliance root. copy_root matches it without its leading
// slash, so that entries below it are linked rather than copied, and left_behind looks for its
// b@ckup folder.
constexpr const char *kPackageDir = "/volume1/upd@te";
// Files of the configuration that differ between any two appliances: the
// key of the update journal is made on first use, the run number by every run.
constexpr const char *kVolatileConfig[] = {"etc.defaults/update_journal.key", "etc.defaults/update_journal.run"};

// All flash, configuration and package comparisons in this file compare these hex SHA-256 strings,
// never the bytes themselves.
std::string digest_of(const std::string &bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex();
}

// A file that is missing or cannot be read digests as the empty string, so it matches any other
// missing file instead of failing the comparison.
std::string digest_of_file(const std::string &path) { return digest_of(sim::read_state(path).value_or("")); }

// A non-empty word made only of the listed characters is returned as it is. Anything else, the
// empty word included, is wrapped in single quotes, and each quote inside becomes '\'' so the
// shell reads back the same word. For example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "-_./:=,+@") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Copies an appliance root; the package's files are linked, not copied (no
// run writes into them, and the package's updater is large).
bool copy_root(const fs::path &from, const fs::path &to, std::string &error) {
    // remove_all runs first so that a reused cell folder starts from the base root alone, with
    // nothing kept from an earlier cell.
    std::error_code code;
    fs::remove_all(to, code);
    fs::create_directories(to, code);
    for (const auto &entry : fs::recursive_directory_iterator(from, fs::directory_options::none, code)) {
        const fs::path relative = fs::relative(entry.path(), from, code);
        const fs::path target = to / relative;
        // Relative paths carry no leading slash, so the test is for the prefix "volume1/upd@te/".
        // The package folder itself does not match and is created as a directory; only the entries
        // inside it match.
        const bool in_package = relative.string().rfind(std::string(kPackageDir).substr(1) + "/", 0) == 0;
        // Links are tested before directories because is_directory follows links. A link to a
        // folder is therefore copied as a link, not made into a real folder.
        if (entry.is_symlink(code)) {
            fs::copy_symlink(entry.path(), target, code);
        } else if (entry.is_directory(code)) {
            fs::create_directories(target, code);
        } else if (in_package) {
            // A hard link shares its bytes with the base root. Any cell that wrote into a package
            // file in place would change that file for every later cell of the group.
            fs::create_hard_link(entry.path(), target, code);
        } else {
            fs::copy_file(entry.path(), target, code);
        }
        // The first failed copy ends the walk, and the error names the entry that failed.
        if (code) {
            error = "cannot copy " + entry.path().string() + ": " + code.message();
            return false;
        }
        // The permissions come from the entry itself without following links, and they replace
        // those the copy was given. If this step fails, the clear below drops the error, so only
        // copy errors end the walk.
        fs::permissions(target, entry.symlink_status(code).permissions(), fs::perm_options::replace | fs::perm_options::nofollow, code);
        code.clear();
    }
    // Each pass of the loop clears `code`, so at this point it can only hold an error from opening
    // `from`, such as a root that cannot be listed.
    if (code) error = "cannot copy " + from.string() + ": " + code.message();
    return !code;
}

// Every partition's contents as digests: a FIS flash's devices, or a
// disk-on-chip's chip record and device files.
std::map<std::string, std::string> flash_digests(const std::string &root, std::string *fis_partition = nullptr) {
    // Both the before and after maps and every look use the same keys ("chip", "mtdN"), because
    // look_at pairs partitions by key. A disk-on-chip is recognised by read_msys returning a
    // value.
    std::map<std::string, std::string> digests;
    if (sim::read_msys(root)) {
        digests["chip"] = digest_of_file(root + "/sim/msys/chip");
        // Only device files mtd0 to mtd7 are looked for; any that are absent get no key.
        for (int device = 0; device < 8; ++device) {
            const std::string path = root + "/dev/mtd" + std::to_string(device);
            if (fs::exists(path)) digests["mtd" + std::to_string(device)] = digest_of_file(path);
        }
        return digests;
    }
    // The FIS directory's partition is recorded only when the caller asks for it. prepare_group
    // asks once, while it takes the base's digests from before the run.
    for (const sim::DeviceState &device : sim::read_devices(root)) {
        const std::string name = "mtd" + std::to_string(device.device);
        digests[name] = digest_of_file(sim::device_file(root, device.device));
        // RedBoot spells it "FIS directory", the appliance's own image "FIS Directory".
        if (fis_partition && ::strcasecmp(device.name.c_str(), "FIS directory") == 0) *fis_partition = name;
    }
    return digests;
}

// These are the request lines the simulated kernel logged. They come from the chip's log on a
// disk-on-chip and from the flash's log otherwise.
std::vector<std::string> requests_of(const std::string &root) {
    return sim::read_msys(root) ? sim::msys_requests(root) : sim::flash_requests(root);
}

// Every regular file under the three configuration folders is collected. A folder that is missing
// only contributes no files, because its error is ignored.
std::string config_digest(const std::string &root) {
    std::vector<std::string> files;
    for (const char *top : {"etc", "etc.defaults", "usr/kest/etc"}) {
        std::error_code code;
        for (const auto &entry : fs::recursive_directory_iterator(fs::path(root) / top, code))
            if (entry.is_regular_file(code)) files.push_back(fs::relative(entry.path(), root, code).string());
    }
    // Files are sorted because directory iteration has no fixed order. Without the sort, two equal
    // configurations could produce different digests.
    std::sort(files.begin(), files.end());
    Sha256 hash;
    for (const std::string &file : files) {
        // The volatile files are skipped so that two appliances with the same settings give the
        // same digest.
        if (std::find(std::begin(kVolatileConfig), std::end(kVolatileConfig), file) != std::end(kVolatileConfig))
            continue;
        // The path is hashed together with the file's digest. Moving identical content to another
        // name therefore changes the result.
        const std::string line = file + " " + digest_of_file(root + "/" + file) + "\n";
        hash.update(line.data(), line.size());
    }
    return hash.hex();
}

// The updater's private folders in /tmp, and the temporary files a rewrite
// of a file in /etc makes beside it (its name and six random characters). A
// run that is cut off cannot remove its own, so a run is held to those it
// made.
std::set<std::string> private_folders(const std::string &root) {
    // A name in /tmp counts when it begins with "kest-update.".
    std::set<std::string> folders;
    std::error_code code;
    for (const auto &entry : fs::directory_iterator(root + "/tmp", code))
        if (entry.path().filename().string().rfind("kest-update.", 0) == 0)
            folders.insert("/tmp/" + entry.path().filename().string());
    for (const auto &entry : fs::directory_iterator(root + "/etc", code)) {
        const std::string name = entry.path().filename().string();
        const size_t dot = name.rfind('.');
        // A name counts when its last dot is followed by exactly six characters and the name
        // without them also exists. For example, "passwd.a1B2c3" beside "passwd" counts, but
        // "passwd.conf" does not.
        if (dot != std::string::npos && name.size() - dot == 7 && fs::exists(root + "/etc/" + name.substr(0, dot), code))
            folders.insert("/etc/" + name);
    }
    return folders;
}

// Only entries that `before` did not already hold count against the run. A run that exited 0 must
// also have removed the package's b@ckup folder; a run ending any other way may keep it.
std::vector<std::string> left_behind(const std::string &root, int status, const std::set<std::string> &before) {
    std::vector<std::string> files;
    for (const std::string &folder : private_folders(root))
        if (!before.count(folder)) files.push_back(folder);
    std::error_code code;
    if (status == 0 && fs::exists(root + kPackageDir + "/b@ckup", code)) files.push_back(std::string(kPackageDir) + "/b@ckup");
    return files;
}

// What a run left, against the flash before and after the clean run.
RunLook look_at(const std::string &root, const RunResult &result, const GroupBase &base, bool killed,
                const std::string &clean_config, const std::set<std::string> &folders_before) {
    RunLook look;
    // A run ended by a signal gets the status -1, which is the case claim_true treats as claiming
    // nothing.
    look.status = result.signal ? -1 : result.status;
    look.killed = killed;
    look.refused_before_start = !result.refused.empty();
    if (result.final_progress)
        look.final_record = std::string(1, result.final_progress->stage) + ":" + std::to_string(result.final_progress->percent);
    bool all_old = true, all_new = true;
    for (const auto &[partition, digest] : flash_digests(root)) {
        const auto before = base.before.find(partition), after = base.after.find(partition);
        const bool is_old = before != base.before.end() && before->second == digest;
        const bool is_new = after != base.after.end() && after->second == digest;
        // A partition matching both the before and after digests is one the clean run left alone
        // ("same"), and it does not sway the overall result. A partition matching only one is
        // "old" or "new", and one matching neither, or absent from the base maps, is "torn".
        look.flash[partition] = is_old && is_new ? "same" : is_old ? "old" : is_new ? "new" : "torn";
        // The FIS directory's partition may legitimately hold neither image, so it is reported as
        // "changed". judge_run flags only "torn", but this partition still keeps the overall
        // result from being all old or all new.
        if (partition == base.fis_partition && look.flash[partition] == "torn") look.flash[partition] = "changed";
        all_old &= is_old;
        all_new &= is_new;
    }
    look.audit = kestsim::inspect(root).audit;
    // Any audit problem makes the overall result "mixed", whatever the digests showed.
    if (!look.audit.empty()) all_old = all_new = false;
    look.overall = all_old ? "old" : all_new ? "new" : "mixed";
    const bool chip = sim::read_msys(root).has_value();
    // On FIS flash, a request logged for mtd0 counts as touching the boot loader even if its
    // contents end unchanged. On a disk-on-chip only the digest check below applies.
    for (const std::string &request : requests_of(root))
        if (!chip && request.rfind("mtd0 ", 0) == 0) look.boot_loader_touched = true;
    const auto boot = look.flash.find("mtd0");
    // An mtd0 that ends in any state other than "old" or "same" also counts as touched.
    if (boot != look.flash.end() && boot->second != "old" && boot->second != "same") look.boot_loader_touched = true;
    // The configuration and leftovers are judged only for runs the cell did not kill, since a
    // killed run cannot tidy up. Killed runs keep the defaults: configuration as clean and nothing
    // left behind. An empty clean_config disables the comparison.
    if (!killed) {
        look.config_as_clean = clean_config.empty() || config_digest(root) == clean_config;
        look.left_behind = left_behind(root, look.status, folders_before);
    }
    return look;
}

// The report a person reads: refusal, error and cut, then the status, the final record, each
// partition's state and the audit problems, followed by kestsim's own run report.
std::string describe(const std::string &title, const RunResult &result, const RunLook &look) {
    std::ostringstream text;
    text << "== " << title << "\n";
    if (!result.refused.empty()) text << "refused before the updater started: " << result.refused << "\n";
    if (!result.error.empty()) text << "error: " << result.error << "\n";
    if (!result.cut.empty()) text << "cut: " << result.cut << "\n";
    text << "exit " << look.status << (result.signal ? " (signal " + std::to_string(result.signal) + ")" : "")
         << ", final record " << (look.final_record.empty() ? "none" : look.final_record) << ", flash " << look.overall
         << "\n";
    for (const auto &[partition, state] : look.flash) text << "  " << partition << " " << state << "\n";
    for (const std::string &problem : look.audit) text << "  audit: " << problem << "\n";
    text << format_run(result) << "\n";
    return text.str();
}

// Only the sandbox and the interruptions carry over. Callers add faults and cuts, so each re-run
// built from this starts with neither.
RunOptions run_options(const Settings &settings) {
    RunOptions options;
    options.sandbox = settings.sandbox;
    options.interruptions = settings.interruptions;
    return options;
}

// Users, their groups and their records, as a busy appliance holds them.
void write_accounts(const std::string &root, int users) {
    // Files are opened for appending, so these accounts follow the ones kestsim create already
    // wrote.
    auto append = [&](const std::string &file, const std::string &text) {
        std::ofstream out(root + file, std::ios::app);
        out << text;
    };
    std::string passwd, shadow, misc, smb, group = "staff:x:2000:";
    // Users are named user00000 upward and given uids from 1026. Every tenth user joins the staff
    // group, so 2000 users give 200 members: user00000, user00010, and on to user01990.
    for (int i = 0; i < users; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "user%05d", i);
        const std::string uid = std::to_string(1026 + i);
        passwd += std::string(name) + ":x:" + uid + ":100::/var/services/homes/" + name + ":/bin/sh\n";
        // Every user gets the same fixed shadow line.
        shadow += std::string(name) + ":$1$ab$5dsGzETBAfnA3bRqkRUyV/:19000:0:99999:7:::\n";
        misc += std::string(name) + ":0:\n";
        smb += std::string(name) + ":" + uid + ":" + std::string(32, 'A') + ":" + std::string(32, 'B') +
               ":[U          ]:LCT-00000001:\n";
        if (i % 10 == 0) group += std::string(i ? "," : "") + name;
    }
    append("/etc/passwd", passwd);
    append("/etc/shadow", shadow);
    append("/etc/kestuser.conf", misc);
    append("/etc/group", group + "\n");
    fs::create_directories(root + "/usr/kest/etc/private");
    append("/usr/kest/etc/private/smbpasswd", smb);
}

}  // namespace

bool read_package(const std::string &dir, Package &package, std::string &error) {
    std::error_code code;
    package.dir = fs::absolute(dir, code).lexically_normal().string();
    // The trailing slash that lexically_normal keeps is dropped, so that dir + "/" + name gives
    // single slashes.
    if (!package.dir.empty() && package.dir.back() == '/') package.dir.pop_back();
    // symlink_status is used so that a link to a folder is refused as well.
    if (!fs::is_directory(fs::symlink_status(package.dir, code))) {
        error = dir + " is not a package folder";
        return false;
    }
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(package.dir, code)) {
        const std::string name = entry.path().filename().string();
        // A subfolder or a link among the entries rejects the whole package.
        if (!entry.is_regular_file(code) || entry.is_symlink(code)) {
            error = dir + ": [" + name + "] is not a plain file: no package file can be";
            return false;
        }
        names.push_back(name);
    }
    if (code) {
        error = "cannot list " + dir + ": " + code.message();
        return false;
    }
    // Names are sorted so that the id does not depend on listing order. The id hashes "name
    // digest" lines, so renaming or changing any file changes it.
    std::sort(names.begin(), names.end());
    if (std::find(names.begin(), names.end(), "VERSION") == names.end()) {
        error = dir + " is not a package: it has no VERSION";
        return false;
    }
    Sha256 id;
    for (const std::string &name : names) {
        std::optional<std::string> bytes = sim::read_state(package.dir + "/" + name);
        if (!bytes) {
            error = "cannot read " + package.dir + "/" + name;
            return false;
        }
        const std::string line = name + " " + digest_of(*bytes) + "\n";
        id.update(line.data(), line.size());
        // Whether the package carries a boot loader is decided by this file name alone.
        if (name == "RedBoot.msys") package.carries_boot_loader = true;
    }
    package.id = id.hex();
    std::map<std::string, std::string> keys;
    std::istringstream lines(sim::read_state(package.dir + "/VERSION").value_or(""));
    // VERSION is read as key=value lines. Lines without '=' are skipped, surrounding double quotes
    // are removed, and a later duplicate key replaces an earlier one, so buildnumber="800" reads
    // 800.
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        keys[line.substr(0, equals)] = value;
    }
    const std::string build = keys["buildnumber"];
    // The limit of nine digits keeps stoi within int range, and a build of 0 is refused.
    if (build.empty() || build.size() > 9 || build.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(build) < 1) {
        error = dir + " is not a package: its VERSION has no build number";
        return false;
    }
    package.build = std::stoi(build);
    package.unique = keys["unique"];
    package.major = keys["majorversion"];
    package.minor = keys["minorversion"];
    package.phase = keys["buildphase"];
    package.version = package.major + "." + package.minor + "." + package.phase + "." + build;
    return true;
}

// The order matters. The base root is laid out, created, given its accounts and the package, and
// only then digested as "before". The clean run happens on a copy, so base.root stays as created
// for every cell.
GroupBase prepare_group(const Group &group, const ApplianceSpec &spec, const Package &package,
                        const Settings &settings, const std::string &work) {
    GroupBase base;
    const auto start = std::chrono::steady_clock::now();
    base.root = work + "/base";
    std::error_code code;
    // The whole work folder is cleared, so roots left by an earlier gate run are gone.
    fs::remove_all(work, code);
    fs::create_directories(work, code);
    if (run_command({settings.sandbox, "--init", base.root}) != 0) {
        base.error = "cannot lay out an appliance root with " + settings.sandbox;
        return base;
    }
    std::vector<std::string> problems = create_appliance(base.root, spec);
    if (!problems.empty()) {
        base.error = "kestsim create: " + problems.front();
        return base;
    }
    if (group.appliance.users > 0) write_accounts(base.root, group.appliance.users);
    fs::create_directories(base.root + kPackageDir, code);
    // The package is copied, not linked, into the base. Cells hard-link these copies, never the
    // host's package folder.
    for (const auto &entry : fs::directory_iterator(package.dir, code)) {
        fs::copy_file(entry.path(), base.root + kPackageDir + "/" + entry.path().filename().string(), code);
        // The first failed copy stops the loop, and the check below reports it together with any
        // listing error.
        if (code) break;
    }
    if (code) {
        base.error = "cannot copy the package into the appliance: " + code.message();
        return base;
    }
    base.before = flash_digests(base.root, &base.fis_partition);
    // These device names become the unreadable-backup faults that faults_for builds.
    for (const sim::DeviceState &device : sim::read_devices(base.root)) base.clean.partitions.push_back(device.name);
    base.clean.disk_on_chip = sim::read_msys(base.root).has_value();

    const std::string clean_root = work + "/clean";
    if (!copy_root(base.root, clean_root, base.error)) return base;
    // Folders are taken before the run, so the run answers only for the entries it adds.
    const std::set<std::string> folders = private_folders(clean_root);
    RunResult result = run_updater(clean_root, run_options(settings));
    // Only a run that neither started nor was refused makes the group fail. A refused or failed
    // update still yields a base, and the judge faults its clean cell instead.
    if (!result.error.empty() && !result.started && result.refused.empty()) {
        base.error = "kestsim run: " + result.error;
        return base;
    }
    base.after = flash_digests(clean_root);
    base.clean.requests = requests_of(clean_root);
    // Written partitions exclude the FIS directory and the chip record. A partition missing from
    // `before` reads there as empty through operator[] and so counts as written.
    for (const auto &[partition, digest] : base.after)
        if (partition != base.fis_partition && partition != "chip" && base.before[partition] != digest)
            base.clean.written.push_back(partition);
    // Every later cell's configuration is compared with this digest. The clean look, taken on the
    // same root, always matches it.
    base.config = config_digest(clean_root);
    base.clean_look = look_at(clean_root, result, base, false, base.config, folders);
    base.clean_log = describe(group.id() + "/clean", result, base.clean_look);
    // The time covers the whole preparation, and it is reported as the clean cell's time.
    base.clean_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Only the clean copy is removed; base.root is kept for the cells.
    fs::remove_all(clean_root, code);
    return base;
}

CellResult run_cell(const Cell &cell, const Group &group, const GroupBase &base, const Package &package,
                    const Settings &settings, const std::string &work, bool keep_root) {
    CellResult result;
    result.cell = cell;
    result.group = group;
    const auto start = std::chrono::steady_clock::now();
    // The clean cell reuses the group's clean run instead of running again, and it is judged with
    // the stricter clean-cell rule.
    if (cell.fault.name == "clean") {
        result.run = base.clean_look;
        result.log = base.clean_log;
        result.seconds = base.clean_seconds;
        result.verdict = judge(result.run, {}, true, package.carries_boot_loader);
        return result;
    }
    // The folder is named by matrix index, so no two cells share a root.
    result.root = work + "/cell-" + std::to_string(cell.index);
    std::string error;
    if (!copy_root(base.root, result.root, error)) {
        result.verdict.findings.push_back(error);
        return result;
    }
    RunOptions options = run_options(settings);
    options.faults = cell.fault.rules;
    // A cut is set only when the fault names a request; otherwise the run goes to its end.
    if (cell.fault.cut_at_request > 0) {
        options.cut_at_request = cell.fault.cut_at_request;
        options.cut_signal = cell.fault.cut_signal;
    }
    std::set<std::string> folders = private_folders(result.root);
    RunResult first = run_updater(result.root, options);
    // A run counts as killed only if the cell asked for a cut and the run did end on a signal. A
    // run that never reached the cut is judged as a full run.
    const bool killed = cell.fault.cut_at_request > 0 && first.signal != 0;
    result.run = look_at(result.root, first, base, killed, base.config, folders);
    result.log = describe(cell.id, first, result.run);
    if (cell.fault.rerun) {
        std::vector<int> cuts;
        // A re-run cut in its recovery, always with SIGKILL, comes first. A re-run with neither
        // faults nor a cut always comes last, so that is the re-run judge holds to completing the
        // update. A rerun cut of 1 gives the cuts {1, 0}.
        if (cell.fault.rerun_cut_at_request > 0) cuts.push_back(cell.fault.rerun_cut_at_request);
        cuts.push_back(0);
        for (int cut : cuts) {
            RunOptions again = run_options(settings);
            if (cut > 0) {
                again.cut_at_request = cut;
                again.cut_signal = SIGKILL;
            }
            // Folders are taken again before each re-run, so leftovers from the run that was cut
            // are excused and each re-run answers only for its own.
            folders = private_folders(result.root);
            RunResult rerun = run_updater(result.root, again);
            const bool rerun_killed = cut > 0 && rerun.signal != 0;
            result.reruns.push_back(look_at(result.root, rerun, base, rerun_killed, base.config, folders));
            result.log += describe(cut > 0 ? "re-run, cut in its recovery" : "re-run", rerun, result.reruns.back());
        }
    }
    result.verdict = judge(result.run, result.reruns, false, package.carries_boot_loader);
    // The picture of the flash is drawn only for cells that failed, and before their root may be
    // removed.
    if (!result.verdict.holds()) result.svg = format_svg(kestsim::inspect(result.root), cell.id);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!keep_root) {
        std::error_code code;
        fs::remove_all(result.root, code);
    }
    return result;
}

// The command runs the gate narrowed to this cell's build, appliance and cell id, with --keep so
// that its root stays. Appliance names are not quoted; the known ones need no quoting.
std::string reproduce_command(const Cell &cell, const Group &group, const Package &package, const Settings &settings) {
    std::string command = "kestsim gate " + shell_quoted(package.dir) + " --builds " + std::to_string(group.build) +
                          " --appliances " + group.appliance.name;
    for (const std::string &key : settings.trust) command += " --trust " + shell_quoted(key);
    return command + " --cell " + shell_quoted(cell.id) + " --keep";
}

}  // namespace kest::kestsim::gate
