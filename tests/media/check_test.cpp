/*
 * Runs updater::check_for_updates against an HTTPS test server and checks what the player hears,
 * what is fetched and what stays on disk. Tests on Check serve at most a version text, while those
 * on Road also publish an archive with its manifest and signature. Routes and scripted answers
 * have to be in place before the call; afterwards the tests read the journal, whose entries carry
 * prefixes such as "say:" and "announce:", the server's request counts and the recorded process
 * starts. The check returns go_on whether it is declined, fails or finds nothing, and exit_now
 * once the helper has been started.
 */
#include <gtest/gtest.h>

#include "road_fixture.h"
#include "sound_pool/sound.h"
#include "sound_pool/sound_cache.h"
#include "support/sound_package.h"

namespace update_test {
namespace {

using Check = RoadTest;
using widget_test::DOWN;
using widget_test::ESCAPE;
using widget_test::RETURN;

const std::string kVersion = "/downloads/harrowmere_version.txt";
const std::string kPackage = "/downloads/harrowmere_ful_package.zip";
const std::string kManifest = "/downloads/harrowmere_ful_package.manifest";
const std::string kSignature = "/downloads/harrowmere_ful_package.sig";

// The installed version is fixed at 1.57.3 here, so the fixture has to report the same one for the
// texts to match.
std::string offer(const std::string& latest) {
    return "There is a new update available. Your version: 1.57.3. Latest version: " + latest;
}

// One answer of the server for the version file and what must follow from it. With asked set, the
// dialog is an offer, so the announcement and the question come too; otherwise a non-empty dialog
// is an error text and the only thing spoken.
struct VersionCase {
    const char* what;
    HttpsServer::Response response;
    std::string dialog;  // the first thing spoken; empty: nothing at all
    bool asked;
};

TEST_F(Check, TheVersionTextDecidesWhatThePlayerHears) {
    const std::string error = "Error checking for updates: ";
    // The version is compared for difference, not for order, so 1.57.2 is offered to a player who
    // has 1.57.3. Blanks and line ends around the text are dropped, which makes "1.57.3\r\n"
    // equal, but a byte-order mark is kept and makes the same number differ. The length case is
    // one character over the limit of 32.
    const std::vector<VersionCase> cases = {
        {"equal with a line end", {.body = "1.57.3\r\n"}, "", false},
        {"older", {.body = "1.57.2"}, offer("1.57.2"), true},
        {"newer, blanks around", {.body = "  1.58.0 \n"}, offer("1.58.0"), true},
        {"several lines", {.body = "1.58.0\nwith fixes\n"}, offer("1.58.0\nwith fixes"), true},
        {"byte-order mark", {.body = "\xEF\xBB\xBF" "1.57.3"}, offer("\xEF\xBB\xBF" "1.57.3"), true},
        {"empty", {.body = " \n"}, error + "the update server offers an empty version text", false},
        {"invalid UTF-8", {.body = "1.5\xff"}, error + "the version file is not valid UTF-8 text", false},
        {"an HTML page", {.body = "<html><body>Maintenance</body></html>"},
         error + "the update server's version file does not hold a version", false},
        {"over 32 characters", {.body = std::string(33, '1')},
         error + "the update server's version file does not hold a version", false},
        {"missing file", {.status = 404, .body = "<html>404</html>"},
         error + "the server answered with HTTP status 404", false},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.what);
        server.route(kVersion, c.response);
        // The journal and the answers outlast one pass of the loop, and the checks below count
        // entries and use an index, so both must start empty for each case.
        clear_journal();
        answers.clear();
        answer(c.dialog, {RETURN});
        // Scripted for every case, though only an offer leads to this question; Escape declines
        // it.
        answer("Do you want to update now?", {ESCAPE});
        EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
        std::vector<std::string> said = only("say:");
        if (c.dialog.empty()) {
            EXPECT_EQ(said, std::vector<std::string>{});
            EXPECT_EQ(only("announce:"), std::vector<std::string>{});
            continue;
        }
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0], "say:" + c.dialog);
        EXPECT_EQ(only("announce:").size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // Index 1 counts from the clearing above, so the announcement is the second entry this
            // check wrote. The literal stands for a name with two backslashes in it.
            EXPECT_EQ(journal[1], "announce:sounds\\\\updatefound.ogg");
            EXPECT_EQ(said, (std::vector<std::string>{"say:" + c.dialog, "say:Do you want to update now?"}));
        } else {
            EXPECT_EQ(said.size(), 1u);
        }
        // Declining has to stop the check before the manifest or the archive is requested.
        EXPECT_EQ(server.count("GET", kManifest), 0u);
        EXPECT_EQ(server.count("GET", kPackage), 0u);
    }
}

// Takes the time in the announcement hook and again on the first idle pass that finds something
// spoken. The difference must be exactly 2000 ms, so the dialog may come neither early nor a pass
// late.
TEST_F(Check, TheAnnouncementPlaysTwoSecondsBeforeTheDialog) {
    server.route(kVersion, {.body = "1.58.0"});
    int64_t announced_at = -1, dialog_at = -1;
    updater::set_hooks({[&](const std::string&) -> std::shared_ptr<void> {
                            announced_at = now();
                            return nullptr;
                        },
                        {},
                        [](const std::string&) {}});
    answer(offer("1.58.0"), {RETURN});
    answer("Do you want to update now?", {DOWN, DOWN, RETURN});  // "no"
    at(0, [] {});
    // Replaces the fixture's idle handler, so it has to call idle() itself to keep the fixture's
    // own work running. The test on dialog_at keeps the first time and ignores later dialogs.
    fake.events->on_idle = [&] {
        if (dialog_at < 0 && !only("say:").empty()) dialog_at = now();
        idle();
    };
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    EXPECT_GE(announced_at, 0);
    EXPECT_EQ(dialog_at - announced_at, 2000);
    EXPECT_EQ(server.count("GET", kManifest), 0u);
}

TEST_F(Check, AMissingAnnouncementSoundEndsTheCheckBeforeTheQuestion) {
    updater::set_hooks({{}, {}, [](const std::string&) {}});  // the real sound
    // The working directory belongs to the whole process and sounds are looked up relative to it,
    // so it is put back before the assertions that can leave the test early.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // no sounds folder here
    server.route(kVersion, {.body = "1.58.0"});
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    std::filesystem::current_path(cwd);
    std::vector<std::string> said = only("say:");
    ASSERT_EQ(said.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(said[0].rfind("say:Error checking for updates: ", 0), 0u) << said[0];
}

TEST_F(Check, TheRealAnnouncementSoundLoadsFromItsEncryptedFile) {
    updater::set_hooks({{}, {}, [](const std::string&) {}});  // the real sound
    test_support::write_encrypted_sound(dir.path(), "sounds/updatefound.ogg", audio::writer::tone(880, 0.2));
    // The key must be set before the check loads the sound, and it is reset afterwards because it
    // is shared by the whole process.
    sound_pool::key = test_support::test_sound_key;
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    server.route(kVersion, {.body = "1.58.0"});
    answer(offer("1.58.0"), {RETURN});
    answer("Do you want to update now?", {ESCAPE});
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    std::filesystem::current_path(cwd);
    sound_pool::key.reset();
    EXPECT_EQ(only("say:"), (std::vector<std::string>{"say:" + offer("1.58.0"), "say:Do you want to update now?"}));
}

// A whole package on the server: archive, manifest and signature.
class Road : public Check {
public:
    std::string archive;
    // Builds the chain from the archive up: the manifest is made from the written zip and the
    // signature covers the manifest text. The version argument reaches only the manifest, while
    // the version file keeps saying 1.58.0, so passing "1.58.1" gives a correctly signed manifest
    // for the wrong version. Without a key the publisher's own signs.
    void publish(const std::vector<ZipMember>& members, const std::string& version = "1.58.0",
                 const test_support::SigningKey* key = nullptr) {
        std::string path = (dir / "published.zip").string();
        test_support::write_zip(path, members);
        archive = test_support::read_file(path);
        std::string m = test_support::manifest_for(version, path);
        server.route(kVersion, {.body = "1.58.0\n"});
        server.route(kPackage, {.body = archive});
        // The GET route is set apart from the bare path so that a failure case can replace the
        // download alone.
        server.route("GET " + kPackage, {.body = archive});
        server.route(kManifest, {.body = m});
        server.route(kSignature, {.body = test_support::sign(key ? *key : publisher_key(), m)});
        answer(offer("1.58.0"), {RETURN});
        // One Down lands on "yes"; two would reach "no".
        answer("Do you want to update now?", {DOWN, RETURN});
        answer("The update has been downloaded. The game will restart to install it.", {RETURN});
    }
    // Gives an empty list both when the updates folder was never made and when it holds nothing,
    // so callers can't tell the two apart.
    std::vector<std::string> work_folders() {
        std::vector<std::string> out;
        fs::path updates = dir / "cache" / "harrowmere" / "updates";
        if (fs::exists(updates))
            for (auto& e : fs::directory_iterator(updates)) out.push_back(e.path().string());
        return out;
    }
};

TEST_F(Road, ACompletedUpdateDownloadsUnpacksStartsTheHelperAndEndsTheGame) {
    publish(good_members());
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::exit_now);
    EXPECT_EQ(only("say:"), (std::vector<std::string>{
                                "say:" + offer("1.58.0"), "say:Do you want to update now?", "say:yes",
                                "say:The update has been downloaded. The game will restart to install it."}));
    EXPECT_FALSE(only("beep:").empty());
    // Asserted, not expected, because the lines below index into the run and its arguments.
    ASSERT_EQ(fake.processes->runs.size(), 1u);
    const auto& argv = fake.processes->runs[0].argv;
    ASSERT_EQ(argv.size(), 13u);
    EXPECT_EQ(argv[0], (game / "harrowmere_update_helper").string());
    // The helper's work folder is private and holds the downloaded archive and its unpacked tree.
    ASSERT_EQ(work_folders().size(), 1u);
    fs::path work = work_folders()[0];
    EXPECT_EQ(argv[10], work.string());
    // The mask leaves just the nine read, write and execute bits, which must be 0700; set-id and
    // sticky bits are not compared.
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test_support::read_file((work / "harrowmere_update.zip").string()), archive);
    EXPECT_EQ(test_support::read_file((work / "harrowmere_update_files" / "harrowmere.dist" / "harrowmere").string()),
              "#!new program\n");
}

// One way for an update to fail. The arrange step runs after a good package has been published, so
// it spoils only its own part. The downloaded flag tells whether the failure comes after the
// sentence that the download is complete.
struct RoadFailure {
    const char* what;
    std::function<void(Road&)> arrange;
    std::string message;
    bool downloaded;
};

TEST_F(Road, EveryFailureOnTheWayIsSpokenAndTheGameGoesOn) {
    const std::vector<RoadFailure> cases = {
        {"the download fails for good",
         [](Road& r) { r.server.route("GET " + kPackage, {.status = 500}); },
         "Error downloading the file: Download failed.", false},
        {"another publisher's signature", [](Road& r) { r.publish(good_members(), "1.58.0", &stranger_key()); },
         "Error downloading the file: The update carries no valid signature.", false},
        {"a manifest for another version", [](Road& r) { r.publish(good_members(), "1.58.1"); },
         "Error downloading the file: The update's signature is for version 1.58.1, not for version 1.58.0.", false},
        {"an archive that changed after signing",
         [](Road& r) {
             // Flips one bit in a byte a third of the way in: the length stays the same, and the
             // manifest and its signature still describe the unchanged archive.
             std::string changed = r.archive;
             changed[changed.size() / 3] ^= 1;
             r.server.route("GET " + kPackage, {.body = changed});
         },
         "Error downloading the file: The downloaded update does not match its signature.", true},
        {"an unsafe path",
         [](Road& r) {
             // Publishes again with the extra member, so the manifest and signature fit this
             // archive and the refusal can come only from the path.
             auto m = good_members();
             m.push_back({"../../evil", "x"});
             r.publish(m);
         },
         "Error downloading the file: The update contains an unsafe path.", true},
    };
    for (const RoadFailure& c : cases) {
        SCOPED_TRACE(c.what);
        publish(good_members());
        c.arrange(*this);
        clear_journal();
        for (auto& a : answers) a.given = false;
        // Taken after the case is arranged, so any later difference in the game folder comes from
        // the check itself.
        auto before = snapshot(game);
        EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
        std::vector<std::string> said = only("say:");
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), "say:" + c.message);
        bool told_downloaded = std::find(said.begin(), said.end(),
                                         "say:The update has been downloaded. The game will restart to install it.") !=
                               said.end();
        EXPECT_EQ(told_downloaded, c.downloaded);
        EXPECT_TRUE(fake.processes->runs.empty());
        EXPECT_EQ(snapshot(game), before);
        EXPECT_TRUE(work_folders().empty());  // nothing of a failed update stays on disk
        // The next case publishes its own answers, so those of this one are dropped.
        answers.resize(0);
    }
}

// The missing helper has to be noticed before the archive is requested, as it could not be
// installed without it.
TEST_F(Road, WithoutTheHelperNothingIsDownloaded) {
    publish(good_members());
    fs::remove(game / "harrowmere_update_helper");
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    EXPECT_EQ(only("say:").back(), "say:Error downloading the file: The update helper " +
                                       (game / "harrowmere_update_helper").string() + " is missing.");
    EXPECT_EQ(server.count("GET", kPackage), 0u);
}

TEST_F(Road, WithoutThePublisherKeyNothingIsDownloaded) {
    publish(good_members());
    // The old settings are destroyed first. Plain assignment would build the new object before
    // destroying the old one, so the old one's cleanup would run after the new setup.
    settings.reset();
    settings = std::make_unique<test_support::ScopedInstallSettings>(
        std::vector<std::pair<std::string, std::string>>{{"update_url", server.base()}});
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    EXPECT_EQ(only("say:").back(), "say:Error downloading the file: The installation setting update_public_key is not set.");
    EXPECT_EQ(server.count("GET", kPackage), 0u);
}

TEST_F(Check, AServerCertificateThatDoesNotVerifyIsReportedAndNothingIsOffered) {
    server.route(kVersion, {.body = "1.58.0"});
    updater::ssl_context.ca_file.clear();  // the system's authorities know nothing of the test's
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    std::vector<std::string> said = only("say:");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("say:Error checking for updates: ", 0), 0u);
    // Only this word is required of the error's details, whose full wording is left open.
    EXPECT_NE(said[0].find("certificate"), std::string::npos) << said[0];
    EXPECT_TRUE(only("announce:").empty());
    EXPECT_EQ(server.count("GET", kVersion), 0u);  // refused before the request was made
}

// Without an update address the check is off: nothing is asked or shown, one line is logged.
TEST_F(Check, WithoutAnUpdateAddressTheCheckIsOffWithALineInTheLog) {
    settings.reset();
    // Sets the publisher key but no address, so the missing address alone must switch the check
    // off.
    settings = std::make_unique<test_support::ScopedInstallSettings>(
        std::vector<std::pair<std::string, std::string>>{{"update_public_key", publisher_key().public_text}});
    EXPECT_EQ(updater::version_url(), "");
    clear_journal();
    EXPECT_EQ(updater::check_for_updates(updater::version_url()), updater::check_result::go_on);
    EXPECT_EQ(only("say:"), std::vector<std::string>{});
    EXPECT_EQ(only("announce:"), std::vector<std::string>{});
    EXPECT_EQ(only("out:"),
              std::vector<std::string>{"out:The update check is off: the installation setting update_url is not set."});
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace update_test
