// The package's own check before anything changes: manifest, files, signature
// and the policy that asks for one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <cstdlib>
#include <string>

#include <kest/error.h>
#include <kest/file.h>
#include <kest/package.h>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/package_manifest.hpp"
#include "updater/analysis/check_package.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/run/finish_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace fs = std::filesystem;
namespace pkg = kest::package;

namespace kest::testing {
namespace {

// Package directory for every test. SetUp copies it into gszPackageDir so the update code works on
// these files.
constexpr const char *kDir = "/volume1/upd@te";
// Whole contents expected in the message file after a damage refusal (size, digest or listing). It
// is compared byte for byte, trailing newline included.
constexpr const char *kDamaged =
    "extramsg=\"The update package is damaged or incomplete. Please download it again.\"\n";
// Whole message-file contents for a refusal on signing grounds, kept apart from kDamaged so each
// refusal shows which kind of check failed.
constexpr const char *kNotSigned =
    "extramsg=\"The update package is not signed by the maker of your Vaultor. Please download the update from the "
    "maker again.\"\n";

// Joins a name onto kDir; "zImage" gives "/volume1/upd@te/zImage".
std::string in_package(const std::string &name) { return std::string(kDir) + "/" + name; }

class CheckPackageTest : public ApplianceTest {
protected:
    // The order matters: the package directory is set before fresh_package writes into it, a key
    // pair is made for this test's signatures, and capture is switched on before fresh_package
    // clears the captured log, so each test starts with an empty log.
    void SetUp() override {
        ApplianceTest::SetUp();
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", kDir);
        UPDTSelectEdition(0);
        ASSERT_TRUE(pkg::generate_key(key_, public_key_));
        log::capture(true);
        fresh_package();
    }
    void TearDown() override { log::capture(false); }

    // VERSION and two images, no manifest, no trusted key, no message.
    static void fresh_package() {
        // Trusted keys, the message file and the symlink target from an earlier case are removed
        // too, so a leftover key or message cannot decide the next case.
        fs::remove_all(kDir);
        fs::remove_all(kUPDTTrustedKeysDir);
        fs::remove(kUPDTMessageFile);
        fs::remove("/volume1/zImage");
        fs::create_directories(kDir);
        write_file(in_package("VERSION"), "buildnumber=\"800\"\n");
        // The two images have different sizes so log lines name exact byte counts, e.g. "holds
        // 4999 bytes, the manifest says 5000".
        write_file(in_package("zImage"), std::string(5000, 'z'));
        write_file(in_package("rd.bin"), std::string(3001, 'r'));
        log::clear_captured();
    }

    // A manifest of the package's files as they are now.
    std::string manifest() const {
        // Digests are taken from the files as they are at the moment of the call, so calling this
        // after a change gives a manifest that matches the changed files.
        std::string text;
        // The lines come out in the order VERSION, rd.bin, zImage; the "line removed" case relies
        // on rd.bin being the middle line.
        for (const char *name : {"VERSION", "rd.bin", "zImage"}) {
            pkg::ManifestEntry entry{{}, 0, name};
            std::string error;
            EXPECT_TRUE(pkg::file_digest(in_package(name), entry.sha256, entry.size, error)) << error;
            text += pkg::manifest_line(entry);
        }
        return text;
    }
    // The signature covers exactly the text written. Passing a key that is not trusted, or signing
    // other text, gives the mismatched pairs the refusal cases need.
    void write_signed(const std::string &text, const pkg::PrivateKey &key) {
        write_file(in_package(pkg::kManifestName), text);
        write_file(in_package(pkg::kSignatureName), pkg::signature_text(pkg::sign(key, text)));
    }
    // The file name is reported in brackets in the log, e.g. "[new.pub]", so tests pass distinct
    // names when they install several keys.
    void trust(const pkg::PublicKey &key, const std::string &name = "maker.pub") {
        fs::create_directories(kUPDTTrustedKeysDir);
        write_file(std::string(kUPDTTrustedKeysDir) + "/" + name, pkg::public_key_text(key));
    }
    static void require_signed() {
        // Sets the signing policy to YES in the defaults config through the same key that
        // ThePolicyFailsClosed varies.
        KLIBFileSetKeyValue("/etc.defaults/kestinfo.conf", kUPDTRequireSignedKey, "YES", "%s=\"%s\"\n");
    }
    // An empty string means no message file was written at all.
    static std::string message() { return fs::exists(kUPDTMessageFile) ? read_file(kUPDTMessageFile) : ""; }

    pkg::PrivateKey key_;
    pkg::PublicKey public_key_;
};

// With no manifest and no signing policy the package is accepted as an old-style package and no
// message is written; once the policy asks for signatures, the same package is refused with the
// not-signed message.
TEST_F(CheckPackageTest, APackageWithoutManifestPassesUnlessSignaturesAreRequired) {
    EXPECT_EQ(UPDTCheckPackage(), 0);
    EXPECT_EQ(message(), "");
    require_signed();
    EXPECT_EQ(UPDTCheckPackage(), kUPDTPackageRefused);
    EXPECT_EQ(message(), kNotSigned);
    EXPECT_TRUE(log::captured_contains("MANIFEST missing, and signed packages are required"));
}

// First the untouched manifest is shown to pass with all 3 files. Then each damage is applied to a
// freshly rebuilt package.
TEST_F(CheckPackageTest, EachDamageOfAnUnsignedPackageIsRefused) {
    write_file(in_package(pkg::kManifestName), manifest());
    EXPECT_EQ(UPDTCheckPackage(), 0);
    EXPECT_TRUE(log::captured_contains("package checked: 3 files match the manifest"));

    struct Damage {
        std::string name, logged;
        std::function<void()> apply;
    };
    // good is computed once. Each iteration rebuilds byte-identical files, so good matches them
    // again before the damage is applied.
    const std::string good = manifest();
    const Damage damages[] = {
        {"image one byte short", "[zImage] holds 4999 bytes, the manifest says 5000",
         [] { fs::resize_file(in_package("zImage"), 4999); }},
        {"image half gone", "[rd.bin] holds 1500 bytes", [] { fs::resize_file(in_package("rd.bin"), 1500); }},
        {"one byte flipped", "[zImage] does not match its SHA-256",
         [] { write_file(in_package("zImage"), std::string(4999, 'z') + "Z"); }},
        {"image not listed", "[AllLib.tgz] is not in the manifest",
         [] { write_file(in_package("AllLib.tgz"), "lib"); }},
        {"system archive not listed", "[hda1.tgz] is not in the manifest",
         [] { write_file(in_package("hda1.tgz"), "sys"); }},
        {"line removed", "[rd.bin] is not in the manifest",
         [&] { write_file(in_package(pkg::kManifestName), good.substr(0, good.find('\n') + 1) +
                                                              good.substr(good.rfind('\n', good.size() - 2) + 1)); }},
        {"listed file gone", "[zImage] missing or not a plain file", [] { fs::remove(in_package("zImage")); }},
        {"listed file a link", "[zImage] missing or not a plain file",
         [] {
             // The real file is moved out, not deleted, so the link points at identical bytes and
             // only its being a link can cause the refusal.
             fs::rename(in_package("zImage"), "/volume1/zImage");
             fs::create_symlink("/volume1/zImage", in_package("zImage"));
         }},
        {"manifest garbled", "package refused: manifest: line 1",
         [&] { write_file(in_package(pkg::kManifestName), "x" + good); }},
        {"manifest names a path", "package refused: manifest: line 4: a file name with \"/\"",
         [&] { write_file(in_package(pkg::kManifestName), good + std::string(64, 'a') + " 1 ../VERSION\n"); }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        // fresh_package also clears the captured log and removes the message file, so each case's
        // three assertions see only its own run.
        fresh_package();
        write_file(in_package(pkg::kManifestName), good);
        damage.apply();
        EXPECT_EQ(UPDTCheckPackage(), kUPDTPackageRefused);
        EXPECT_EQ(message(), kDamaged);
        EXPECT_TRUE(log::captured_contains(damage.logged));
    }
}

TEST_F(CheckPackageTest, InstalledKeysMakeTheSignatureCount) {
    pkg::PrivateKey stranger;
    pkg::PublicKey stranger_public;
    ASSERT_TRUE(pkg::generate_key(stranger, stranger_public));
    const std::string good = manifest();
    // The signature text begins with the 18-character "ed25519-signature " prefix, the same form
    // the garbled case writes. The 128 characters after it are the hex that the final loop must
    // not find in the log.
    const std::string signature_hex = pkg::signature_text(pkg::sign(key_, good)).substr(18, 128);

    // Signed, but nobody to check with: as an unsigned package.
    write_signed(good, stranger);
    // With no trusted keys directory, a signature from any key goes unchecked and the package
    // passes like an unsigned one.
    EXPECT_EQ(UPDTCheckPackage(), 0);
    EXPECT_TRUE(log::captured_contains("signature not checked"));

    // Several keys: the one that signed is found among them.
    trust(stranger_public, "old.pub");
    // Two keys are installed and only new.pub matches, so the check has to search among them. The
    // log names the fingerprint and the file.
    trust(public_key_, "new.pub");
    write_signed(good, key_);
    log::clear_captured();
    EXPECT_EQ(UPDTCheckPackage(), 0);
    EXPECT_TRUE(log::captured_contains("signed by trusted key " + pkg::fingerprint(public_key_) + " [new.pub]"));
    // With old.pub gone exactly one trusted key remains, which the "any of 1 trusted keys" message
    // counts on.
    fs::remove(std::string(kUPDTTrustedKeysDir) + "/old.pub");

    struct Refusal {
        std::string name, logged;
        std::function<void()> apply;
    };
    pkg::PrivateKey unknown;
    pkg::PublicKey unknown_public;
    ASSERT_TRUE(pkg::generate_key(unknown, unknown_public));
    std::string other = good;
    // The first character is flipped between '0' and '1', so other always differs from good. The
    // trusted key's signature over it is valid, but for another text.
    other[0] = other[0] == '0' ? '1' : '0';
    const Refusal refusals[] = {
        {"no signature", "package refused: not signed (MANIFEST.sig missing)",
         [&] { write_file(in_package(pkg::kManifestName), good); }},
        {"unknown key", "not made over this manifest by any of 1 trusted keys", [&] { write_signed(good, unknown); }},
        {"over another manifest", "not made over this manifest",
         [&] {
             write_file(in_package(pkg::kManifestName), good);
             write_file(in_package(pkg::kSignatureName), pkg::signature_text(pkg::sign(key_, other)));
         }},
        {"garbled signature", "package refused: signature unusable",
         [&] {
             write_file(in_package(pkg::kManifestName), good);
             write_file(in_package(pkg::kSignatureName), "ed25519-signature 00\n");
         }},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Each refusal starts with no signature file, no message and an empty log. The "no
        // signature" case depends on this, since it only rewrites the manifest.
        fs::remove(in_package(pkg::kSignatureName));
        fs::remove(kUPDTMessageFile);
        log::clear_captured();
        refusal.apply();
        EXPECT_EQ(UPDTCheckPackage(), kUPDTPackageRefused);
        EXPECT_EQ(message(), kNotSigned);
        EXPECT_TRUE(log::captured_contains(refusal.logged));
    }
    // Keys and signatures go to the log as fingerprints only.
    const std::string key_hex = pkg::public_key_text(public_key_).substr(15, 64);
    for (const auto &entry : log::captured()) {
        EXPECT_EQ(entry.text.find(key_hex.substr(0, 24)), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find(signature_hex.substr(0, 24)), std::string::npos) << entry.text;
    }
}

TEST_F(CheckPackageTest, RequiredSignatureNeedsAnInstalledKey) {
    // The policy asks for signatures and the manifest is properly signed, but no key is installed,
    // so nothing can vouch for it.
    require_signed();
    write_signed(manifest(), key_);
    EXPECT_EQ(UPDTCheckPackage(), kUPDTPackageRefused);
    EXPECT_TRUE(log::captured_contains("signed packages required, but no usable key"));
    // A key file that holds no key counts for nothing.
    fs::create_directories(kUPDTTrustedKeysDir);
    // The file has the key prefix but too short a key. It is reported by name and adds no usable
    // key, so the package is still refused.
    write_file(std::string(kUPDTTrustedKeysDir) + "/broken.pub", "ed25519-public 1234\n");
    EXPECT_EQ(UPDTCheckPackage(), kUPDTPackageRefused);
    EXPECT_TRUE(log::captured_contains("trusted key [broken.pub] is unusable"));
    trust(public_key_);
    log::clear_captured();
    // Only after a real key is trusted does the same signed package pass.
    EXPECT_EQ(UPDTCheckPackage(), 0);
}

// Installed keys mean signed packages unless the policy says no; the policy
// turns signatures on for any value that is not a plain no.
TEST_F(CheckPackageTest, ThePolicyFailsClosed) {
    struct Case {
        bool keys;
        const char *policy;  // null: no such key
        bool unsigned_passes;
        bool logged;
    };
    // Worked cases: no keys and no policy lets an unsigned package through, but keys with no
    // policy refuse it. " On ", "yes " and "1" count as yes without a log line. "NO", " false",
    // "off" and "0" let it through even with keys. "maybe", "nope" and the empty string are logged
    // as neither and refuse.
    const Case cases[] = {
        {false, nullptr, true, false}, {false, "no", true, false},   {false, "yes", false, false},
        {false, "true", false, false}, {false, " On ", false, false}, {false, "1", false, false},
        {false, "maybe", false, true}, {false, "yes ", false, false}, {true, nullptr, false, false},
        {true, "NO", true, false},     {true, " false", true, false}, {true, "off", true, false},
        {true, "0", true, false},      {true, "nope", false, true},   {true, "", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys ? "keys, " : "no keys, ") + (c.policy ? "[" + std::string(c.policy) + "]" : "no policy"));
        // Keys and policy are rebuilt from nothing for each case, so no key or value carries over
        // into the next.
        fs::remove_all(kUPDTTrustedKeysDir);
        if (c.keys) trust(public_key_);
        // The key is removed first so that nullptr cases really have no policy entry.
        KLIBFileRemoveKey("/etc.defaults/kestinfo.conf", kUPDTRequireSignedKey);
        if (c.policy) KLIBFileSetKeyValue("/etc.defaults/kestinfo.conf", kUPDTRequireSignedKey, c.policy, "%s=\"%s\"\n");
        log::clear_captured();
        // The package has no manifest here, so the outcome rests on the keys and the policy alone.
        EXPECT_EQ(UPDTCheckPackage(), c.unsigned_passes ? 0 : kUPDTPackageRefused);
        EXPECT_EQ(log::captured_contains("is not yes or no: signed packages required"), c.logged);
    }
}

TEST_F(CheckPackageTest, AManifestOfTheLargestLegalSizeIsRead) {
    // 64 lines of 255 bytes each, every one naming a file of the package.
    std::string text;
    for (int index = 0; index < 64; ++index) {
        // 255 - 64 - 3 = 188 name characters. Adding the 64-character digest, two spaces, the size
        // "1" and the newline gives the 256 bytes asserted below.
        const size_t name_length = 255 - 64 - 1 - 1 - 1;  // digest, space, size "1", space
        // The names "100" to "163" all have three digits, so all 64 differ and each pads evenly
        // with 'n' to 188 characters.
        std::string name = std::to_string(100 + index);
        name += std::string(name_length - name.size(), 'n');
        write_file(in_package(name), "x");
        pkg::ManifestEntry entry{{}, 0, name};
        std::string error;
        ASSERT_TRUE(pkg::file_digest(in_package(name), entry.sha256, entry.size, error)) << error;
        std::string line = pkg::manifest_line(entry);
        ASSERT_EQ(256u, line.size());
        text += line;
    }
    // The three default files are removed so the package holds exactly the 64 listed files; any of
    // them left would be reported as not in the manifest.
    fs::remove(in_package("VERSION"));
    fs::remove(in_package("zImage"));
    fs::remove(in_package("rd.bin"));
    write_file(in_package(pkg::kManifestName), text);
    EXPECT_EQ(UPDTCheckPackage(), 0);
    EXPECT_TRUE(log::captured_contains("package checked: 64 files match the manifest"));
}

// What the check read is what the run uses: a file replaced, linked, grown
// or added afterwards changes nothing the run sees.
TEST_F(CheckPackageTest, TheRunUsesTheFilesAsTheyWereChecked) {
    write_file(in_package(pkg::kManifestName), manifest());
    ASSERT_EQ(UPDTCheckPackage(), 0);
    const std::string version_copy = UPDTPackageVersionPath();
    // The check keeps its own copy of VERSION rather than pointing the run at the package path.
    EXPECT_NE(version_copy, in_package("VERSION"));

    // The changes below swap directory entries through rename, a symlink and a new file. None of
    // them writes into the files the check opened.
    write_file(in_package("VERSION.new"), "buildnumber=\"900\"\n");
    fs::rename(in_package("VERSION.new"), in_package("VERSION"));
    fs::remove(in_package("zImage"));
    fs::create_symlink("/etc/passwd", in_package("zImage"));
    write_file(in_package("rd.bin.new"), std::string(9000, 'R'));
    fs::rename(in_package("rd.bin.new"), in_package("rd.bin"));
    write_file(in_package("RedBoot.msys"), "a boot loader of someone else's");

    // The copy still holds build 800, although the package's VERSION now says 900.
    EXPECT_EQ(read_file(version_copy), "buildnumber=\"800\"\n");
    const UPDTPackageFile *kernel = UPDTPackageFileFind("zImage");
    const UPDTPackageFile *ramdisk = UPDTPackageFileFind("rd.bin");
    ASSERT_NE(kernel, nullptr);
    ASSERT_NE(ramdisk, nullptr);
    // The sizes are the ones checked; rd.bin's 9000-byte replacement is not seen.
    EXPECT_EQ(kernel->size, 5000u);
    EXPECT_EQ(ramdisk->size, 3001u);
    std::string bytes(5000, '\0');
    // Reading the kept descriptor at offset 0 returns the original 5000 'z' bytes, even though the
    // path now links to /etc/passwd.
    ASSERT_EQ(::pread(kernel->fd, bytes.data(), bytes.size(), 0), 5000);
    EXPECT_EQ(bytes, std::string(5000, 'z'));
    // A file added after the check is unknown to the run.
    EXPECT_EQ(UPDTPackageFileFind("RedBoot.msys"), nullptr);

    // The private copy goes with the run.
    UPDTReleasePackageFiles();
    // Releasing the package files deletes the private VERSION copy.
    EXPECT_FALSE(fs::exists(version_copy));
}

TEST_F(CheckPackageTest, AFifoOrADeviceInThePackageIsRefusedWithoutWaiting) {
    // Without a manifest too: an old-style package's files are opened the same way.
    fs::remove(in_package("zImage"));
    // A FIFO in zImage's place would block an ordinary open until a writer came, so this case
    // would hang instead of failing if the check waited.
    ASSERT_EQ(::mkfifo(in_package("zImage").c_str(), 0644), 0);
    EXPECT_EQ(UPDTCheckPackage(), kUPDTPackageRefused);
    EXPECT_TRUE(log::captured_contains("[zImage] missing or not a plain file"));
}

// Before the package's own updater runs, the installed system checks the
// whole package, the updater among its files.
TEST_F(CheckPackageTest, APackageIsVerifiedBeforeItsUpdaterRuns) {
    // The updater is written before the manifest is built, so it becomes one of four listed files.
    write_file(in_package("updater"), "the maker's updater");
    std::string good;
    for (const char *name : {"VERSION", "rd.bin", "updater", "zImage"}) {
        pkg::ManifestEntry entry{{}, 0, name};
        std::string error;
        ASSERT_TRUE(pkg::file_digest(in_package(name), entry.sha256, entry.size, error)) << error;
        good += pkg::manifest_line(entry);
    }
    trust(public_key_);
    struct Case {
        std::string name;
        std::function<void()> apply;
        std::string reason;  // empty: it may be run
    };
    const Case cases[] = {
        {"signed and whole", [] {}, ""},
        {"the updater swapped",
         [] { write_file(in_package("updater"), "someone else's program"); }, "file [updater] holds"},
        {"the updater changed in place",
         [] { write_file(in_package("updater"), "the maker's updatex"); },
         "file [updater] does not match its SHA-256 in the manifest"},
        {"the updater not listed",
         [&] {
             // name is where " updater\n" starts, and start is the beginning of that line.
             // Resuming at name + 9 skips those 9 characters, so the whole line goes. Re-signing
             // with key_ keeps the signature valid, leaving only the missing listing to refuse.
             const size_t name = good.find(" updater\n"), start = good.rfind('\n', name) + 1;
             write_signed(good.substr(0, start) + good.substr(name + 9), key_);
         },
         "file [updater] is not in the manifest"},
        {"not signed", [&] { fs::remove(in_package(pkg::kSignatureName)); }, "not signed (MANIFEST.sig missing)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The updater and the signed manifest are restored each round, so an earlier case's change
        // does not carry over.
        write_file(in_package("updater"), "the maker's updater");
        write_signed(good, key_);
        c.apply();
        // The buffer is seeded with "unchanged" so the empty-string expectation proves the call
        // cleared it on success.
        char reason[256] = "unchanged";
        int result = KESTPackageVerify(kDir, reason, sizeof reason);
        if (c.reason.empty()) {
            EXPECT_EQ(0, result);
            EXPECT_STREQ("", reason);
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(0x4000, KLIBErrGet());
            EXPECT_NE(std::string::npos, std::string(reason).find(c.reason)) << reason;
        }
        // The program says the same by its exit status.
        const std::string command = std::string(KEST_VERIFY_PACKAGE) + " " + kDir + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        EXPECT_EQ(c.reason.empty() ? 0 : 26, WEXITSTATUS(status));
    }
    // A null directory with no buffer also returns -1, but with an error code different from a
    // refused package.
    EXPECT_EQ(-1, KESTPackageVerify(nullptr, nullptr, 0));
    EXPECT_EQ(0x0D00, KLIBErrGet());
}

// The system archive reaches the volume as the check found it, or not at all.
TEST_F(CheckPackageTest, TheSystemArchiveIsMovedOnlyAsChecked) {
    // The volume is set so the archive's target lands in /volume1.
    std::snprintf(gszVolume, sizeof gszVolume, "%s", "/volume1");
    const std::string archive = in_package("hda1.tgz"), target = "/volume1/KestUpgrade.tar.gz";
    struct Case {
        std::string name;
        std::function<void()> apply;
        bool moved;
    };
    const Case cases[] = {
        {"untouched", [] {}, true},
        {"replaced",
         [&] {
             write_file(archive + ".new", "someone else's system");
             fs::rename(archive + ".new", archive);
         },
         true},
        {"a link", [&] { fs::remove(archive); fs::create_symlink("/etc/passwd", archive); }, true},
        {"changed in place", [&] { write_file(archive, "the maker's systeM"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_package();
        fs::remove(target);
        write_file(archive, "the maker's system");
        // The archive's line is appended as a fourth entry after the three default files.
        write_file(in_package(pkg::kManifestName), manifest() + [&] {
            pkg::ManifestEntry entry{{}, 0, "hda1.tgz"};
            std::string error;
            EXPECT_TRUE(pkg::file_digest(archive, entry.sha256, entry.size, error)) << error;
            return pkg::manifest_line(entry);
        }());
        ASSERT_EQ(UPDTCheckPackage(), 0);
        c.apply();
        // The move runs after each change. Replacement and linking leave the checked bytes to be
        // delivered, while the in-place change alters them and nothing is delivered.
        UPDTMoveSystemArchive("test");
        if (c.moved) {
            EXPECT_EQ("the maker's system", read_file(target));
        } else {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(log::captured_contains("mv hda1.tgz to /volume1/KestUpgrade.tar.gz fail."));
        }
        // No half-made copy stays on the volume.
        for (const auto &entry : fs::directory_iterator("/volume1"))
            EXPECT_EQ(std::string::npos, entry.path().filename().string().find("KestUpgrade.tar.gz."))
                << entry.path();
    }
}

}  // namespace
}  // namespace kest::testing
