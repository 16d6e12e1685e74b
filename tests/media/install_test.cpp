/*
 * Runs the updater's installation against real archives in temporary folders, with a recorder in
 * place of the process launcher. The usual path is to write an archive at zip, have
 * signed_manifest describe, sign and verify it, then pass the result to install, which returns
 * "ok" or the failure text. The archive must be in its final state before signed_manifest is
 * called, because the manifest is made from the file then at zip. Results are read from the
 * extraction folder under work, from processes->runs and from snapshots of the game folder. The
 * signature tests call verify_manifest directly.
 */
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace update_test {
namespace {

using Install = UpdateFixture;

// Turns the outcome of f into a string, so that a table can compare success and failure alike. An
// exception not derived from std::exception passes through and fails the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST_F(Install, ASignedSoundPackageIsUnpackedAndTheHelperStartedWithItsArguments) {
    auto members = good_members();
    // Dropping ".." is not the same as resolving it: the content is expected at a/b.txt, while a
    // resolved name would be b.txt.
    members.push_back({"harrowmere.dist/a/../b.txt", "climbs back in", 0644});
    test_support::write_zip(zip, members);
    auto before = snapshot(game);
    EXPECT_EQ(install(signed_manifest(publisher_key())), "ok");

    fs::path files = work / "harrowmere_update_files" / "harrowmere.dist";
    EXPECT_EQ(test_support::read_file((files / "harrowmere").string()), "#!new program\n");
    EXPECT_EQ(fs::status(files / "harrowmere").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(test_support::read_file((files / "sounds" / "new.bin").string()), std::string(3000, 'n'));
    // "a/../b" stays inside the folder; its ".." part is dropped as the name is unpacked.
    EXPECT_EQ(test_support::read_file((files / "a" / "b.txt").string()), "climbs back in");
    EXPECT_EQ(snapshot(game), before);  // the game's folder is the helper's to change

    // Stops the test here if nothing was started, since runs[0] below would be out of range.
    ASSERT_EQ(processes->runs.size(), 1u);
    const auto& run = processes->runs[0];
    // The helper is given this process's own id after --wait-pid, so a launch that waited for the
    // helper to end could leave the two waiting for each other.
    EXPECT_FALSE(run.wait);
    // The whole vector is compared, so the order of the flags counts too. The log path follows
    // XDG_CACHE_HOME, which the fixture points at dir / "cache".
    std::vector<std::string> expected = {(game / "harrowmere_update_helper").string(),
                                         "--wait-pid", std::to_string(::getpid()),
                                         "--install", game.string(),
                                         "--source", (work / "harrowmere_update_files" / "harrowmere.dist").string(),
                                         "--program", "harrowmere",
                                         "--work", work.string(),
                                         "--log", (dir / "cache" / "harrowmere" / "update.log").string()};
    EXPECT_EQ(run.argv, expected);
}

TEST_F(Install, TheProgramsAreExecutableWhateverModeTheArchiveGaveThem) {
    auto members = good_members();
    // Index 1 is the program in good_members(); a change of order there would break this line and
    // the erase in the refusal test.
    members[1].mode = 0;  // as a packer that keeps no Unix modes writes it
    members.push_back({"harrowmere.dist/harrowmere_update_helper", "helper", 0644});
    test_support::write_zip(zip, members);
    EXPECT_EQ(install(signed_manifest(publisher_key())), "ok");
    fs::path files = work / "harrowmere_update_files" / "harrowmere.dist";
    EXPECT_EQ(fs::status(files / "harrowmere").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(files / "harrowmere_update_helper").permissions(), fs::perms(0755));
    // The data file keeps its archived 0644, which shows that 0755 is given to the two programs
    // and not to every file.
    EXPECT_EQ(fs::status(files / "readme.txt").permissions(), fs::perms(0644));
}

TEST_F(Install, AnEarlierExtractionFolderIsGoneBeforeTheNewArchiveIsUnpacked) {
    fs::create_directories(work / "harrowmere_update_files" / "harrowmere.dist");
    // No member of the new archive has this name, so unpacking over the old folder would leave the
    // file in place; only removing the folder first makes it go.
    test_support::write_file((work / "harrowmere_update_files" / "harrowmere.dist" / "stale.txt").string(), "old");
    test_support::write_zip(zip, good_members());
    EXPECT_EQ(install(signed_manifest(publisher_key())), "ok");
    EXPECT_FALSE(fs::exists(work / "harrowmere_update_files" / "harrowmere.dist" / "stale.txt"));
}

struct Refusal {
    const char* what;
    std::vector<ZipMember> extra;  // added to a sound package
    std::string message;
    // Takes the real program out of the package, so that the extra member is the only thing that
    // could pass for it.
    bool drop_program = false;
};

TEST_F(Install, UnsafeOrIncompleteArchivesAreRefusedAndTheGameFolderStaysAsItWas) {
    // Each row breaks one rule in an otherwise sound package. The longer sibling name catches a
    // plain prefix comparison, because "harrowmere_update_files2" also starts with
    // "harrowmere_update_files". Mode 0120777 is the Unix file type for a symbolic link plus
    // permissions 0777. The row with readme.txt/x needs readme.txt to be a folder, though
    // good_members() already has it as a file.
    const std::vector<Refusal> cases = {
        {"climbs out", {{"../x", "evil"}}, "The update contains an unsafe path."},
        {"climbs out through a folder", {{"a/../../x", "evil"}}, "The update contains an unsafe path."},
        {"sibling with a longer name", {{"../harrowmere_update_files2/x", "evil"}}, "The update contains an unsafe path."},
        {"absolute", {{"/abs", "evil"}}, "The update contains an unsafe path."},
        {"backslash", {{"harrowmere.dist\\..\\..\\x", "evil"}}, "The update contains an unsafe path."},
        {"plain backslash", {{"harrowmere.dist\\x", "evil"}}, "The update contains an unsafe path."},
        {"drive prefix", {{"C:/x", "evil"}}, "The update contains an unsafe path."},
        {"drive-relative", {{"c:x", "evil"}}, "The update contains an unsafe path."},
        {"symbolic link", {{"harrowmere.dist/link", "/etc/passwd", 0120777}}, "The update contains an unsafe path."},
        {"control character", {{"harrowmere.dist/a\nb", "x"}}, "The update contains an unsafe path."},
        {"duplicate", {{"harrowmere.dist/readme.txt", "second"}}, "The update holds the same path twice."},
        {"file and folder of one name", {{"harrowmere.dist/readme.txt/x", "x"}},
         "The update holds the same path twice."},
        {"settings file", {{"harrowmere.dist/harrowmere.conf", "update_url = https://evil\n"}},
         "The update would replace the installation settings file harrowmere.conf."},
        {"program missing", {{"harrowmere", "at the top"}}, "The downloaded update does not contain harrowmere.", true},
        {"program is a folder", {{"harrowmere.dist/harrowmere/", "", 0755}},
         "The downloaded update does not contain harrowmere.", true},
    };
    // Built in the order of cases, so archives[i] is always the package of cases[i].
    std::vector<std::pair<std::string, std::vector<ZipMember>>> archives;
    for (size_t i = 0; i < cases.size(); ++i) {
        auto members = good_members();
        if (cases[i].drop_program) members.erase(members.begin() + 1);
        members.insert(members.end(), cases[i].extra.begin(), cases[i].extra.end());
        archives.push_back({(dir / ("case" + std::to_string(i) + ".zip")).string(), members});
    }
    test_support::write_zips(archives);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Refusal& c = cases[i];
        SCOPED_TRACE(c.what);
        // From the second case on, zip already exists, and copy_file would fail without
        // overwrite_existing. The manifest is signed after the copy, so the signature matches and
        // the refusal comes from the contents.
        fs::copy_file(archives[i].first, zip, fs::copy_options::overwrite_existing);
        auto before = snapshot(game);
        EXPECT_EQ(install(signed_manifest(publisher_key())), c.message);
        EXPECT_EQ(snapshot(game), before);
        EXPECT_TRUE(processes->runs.empty());
        EXPECT_FALSE(fs::exists(dir / "x"));
        // Counted from the extraction folder, both "../x" and "a/../../x" would land here.
        EXPECT_FALSE(fs::exists(work / "x"));
        // is_empty throws for a missing path, so the folder must exist and hold nothing, not even
        // the good members listed before the bad one.
        EXPECT_TRUE(fs::is_empty(work / "harrowmere_update_files"));
    }
}

TEST_F(Install, ADamagedMemberIsNamedAndNothingIsUnpacked) {
    auto members = good_members();
    members.push_back({"harrowmere.dist/first.dat", "FIRST-DAMAGED-MEMBER-CONTENT", 0644, true});
    members.push_back({"harrowmere.dist/second.dat", "SECOND-DAMAGED-MEMBER-CONTENT", 0644, true});
    test_support::write_zip(zip, members);
    // The later member is damaged first, so the expected message shows that the name reported
    // follows the archive's order and not the order of damage.
    test_support::damage_file(zip, "SECOND-DAMAGED-MEMBER-CONTENT");
    test_support::damage_file(zip, "FIRST-DAMAGED-MEMBER-CONTENT");
    auto before = snapshot(game);
    // Signed after the damage, so the archive matches its manifest and only the check of the
    // members can find the fault.
    EXPECT_EQ(install(signed_manifest(publisher_key())), "The downloaded update is damaged: harrowmere.dist/first.dat");
    EXPECT_EQ(snapshot(game), before);
    EXPECT_TRUE(fs::is_empty(work / "harrowmere_update_files"));
    EXPECT_TRUE(processes->runs.empty());
}

TEST_F(Install, AHelperThatCannotStartIsReported) {
    test_support::write_zip(zip, good_members());
    processes->result = platform::ProcessResult{false, -1, "cannot run the helper: Permission denied", -1};
    EXPECT_EQ(install(signed_manifest(publisher_key())), "cannot run the helper: Permission denied");

    fs::remove(game / "harrowmere_update_helper");
    // Forgets the failed start above, so that the empty list below proves the missing helper was
    // noticed before any launch.
    processes->runs.clear();
    EXPECT_EQ(install(signed_manifest(publisher_key())),
              "The update helper " + (game / "harrowmere_update_helper").string() + " is missing.");
    EXPECT_TRUE(processes->runs.empty());
}

// ---- signatures ----

TEST_F(Install, AManifestSignedByTheOpensslCommandLineVerifies) {
    test_support::write_zip(zip, good_members());
    std::string m = test_support::manifest_for("1.58.0", zip);
    updater::verified_manifest v =
        updater::verify_manifest(m, test_support::sign(publisher_key(), m), publisher_key().public_text, "1.58.0");
    EXPECT_EQ(v.version(), "1.58.0");
    EXPECT_EQ(v.size(), test_support::read_file(zip).size());
    // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(v.sha256().size(), 64u);
}

TEST_F(Install, ForeignOrChangedSignaturesAndOtherVersionsAreRefused) {
    test_support::write_zip(zip, good_members());
    const std::string m = test_support::manifest_for("1.58.0", zip);
    const std::string sig = test_support::sign(publisher_key(), m);
    const std::string key = publisher_key().public_text;
    std::string changed = m;
    // Flips the lowest bit of the first character after "size=". A digit stays a digit, as '2'
    // becomes '3', so the text still reads as a manifest and the signature has to expose the
    // change.
    changed[changed.find("size=") + 5] ^= 1;
    std::string other_version = test_support::manifest_for("1.58.1", zip);

    // The actions capture the locals above by reference, so they must run before this test
    // function returns.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string message;
    };
    // The other version and the nonsense text carry genuine publisher signatures, so they get past
    // the signature check and fail at the later ones. The cut signature has 63 bytes, one short of
    // Ed25519's 64.
    const std::vector<Case> cases = {
        {"another key", [&] { updater::verify_manifest(m, test_support::sign(stranger_key(), m), key, "1.58.0"); },
         "The update carries no valid signature."},
        {"a changed manifest", [&] { updater::verify_manifest(changed, sig, key, "1.58.0"); },
         "The update carries no valid signature."},
        {"a cut signature", [&] { updater::verify_manifest(m, sig.substr(0, 63), key, "1.58.0"); },
         "The update carries no valid signature."},
        {"another version",
         [&] {
             updater::verify_manifest(other_version, test_support::sign(publisher_key(), other_version), key, "1.58.0");
         },
         "The update's signature is for version 1.58.1, not for version 1.58.0."},
        {"no key", [&] { updater::verify_manifest(m, sig, "not a key", "1.58.0"); },
         "The installation setting update_public_key is not an Ed25519 public key."},
        {"signed nonsense",
         [&] { updater::verify_manifest("hello\n", test_support::sign(publisher_key(), "hello\n"), key, "1.58.0"); },
         "The update's signed description cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(message_of(c.act), c.message);
    }
}

TEST_F(Install, AChangedByteInTheArchiveIsRefusedBeforeItIsOpened) {
    test_support::write_zip(zip, good_members());
    // Taken before the change, so v keeps describing the untouched archive.
    updater::verified_manifest v = signed_manifest(publisher_key());
    std::string data = test_support::read_file(zip);
    // One flipped bit leaves the size equal, so only the digest can tell the difference.
    data[data.size() / 2] ^= 1;
    test_support::write_file(zip, data);
    auto before = snapshot(game);
    EXPECT_EQ(install(v), "The downloaded update does not match its signature.");
    // Unlike the refusals over contents, this one comes before the extraction folder is even
    // created.
    EXPECT_FALSE(fs::exists(work / "harrowmere_update_files"));
    EXPECT_EQ(snapshot(game), before);
    EXPECT_TRUE(processes->runs.empty());

    test_support::write_zip(zip, good_members());
    // The same v is used again, and it still holds the size and digest of the first archive.
    test_support::write_file(zip, test_support::read_file(zip) + "x");  // one byte longer
    EXPECT_EQ(install(v), "The downloaded update does not match its signature.");
}

}  // namespace
}  // namespace update_test
