/*
 * Runs the updater's download against a scripted HTTPS server, with fake events and a fake clock,
 * and checks what is heard, logged and written. A test sets its routes and key presses, calls the
 * download, then reads the shared journal, where speech, beeps and printed lines stand in the
 * order they happened, told apart by the prefixes say:, beep: and out:. The size comes from HEAD
 * and the body from GET, read 1024 bytes a round; the expected percentages and beeps rest on that.
 */
#include <gtest/gtest.h>

#include "road_fixture.h"

namespace update_test {
namespace {

using Download = RoadTest;
// A route under the bare path answers both HEAD and GET; with a method in front, as in "HEAD " +
// kPackage, it answers that method, so the announced size and the body can differ.
const std::string kPackage = "/downloads/harrowmere_ful_package.zip";

// The pattern repeats after 23 letters, which does not divide 1024: the second block of 1024 bytes
// starts with M (1024 % 23 = 12), so blocks lost or swapped show in a comparison.
std::string body_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('A' + i % 23);
    return s;
}

std::vector<std::string> beeps(int from, int to) {
    std::vector<std::string> out;
    for (int p = from; p <= to; ++p) out.push_back("beep:" + std::to_string(p));
    return out;
}

TEST_F(Download, TenPiecesBeepOncePerReadAndSpaceSpeaksEachPercentage) {
    const std::string body = body_of(10240);
    // Pieces of 3000 bytes do not line up with the reads: 10240 bytes still make ten rounds of
    // 1024. The beep number rises by one a round, not with the percentage, hence 51 to 60.
    server.route(kPackage, {.body = body, .piece = 3000});
    for (int r = 1; r <= 10; ++r) spaces_at_round[r] = 1;
    EXPECT_EQ(download(), "ok");
    EXPECT_EQ(test_support::read_file(destination()), body);
    EXPECT_EQ(only("beep:"), beeps(51, 60));
    EXPECT_EQ(only("say:"), (std::vector<std::string>{"say:10.0%", "say:20.0%", "say:30.0%", "say:40.0%", "say:50.0%",
                                                      "say:60.0%", "say:70.0%", "say:80.0%", "say:90.0%",
                                                      "say:100.0%"}));
    EXPECT_EQ(server.count("HEAD", kPackage), 1u);
    EXPECT_EQ(server.count("GET", kPackage), 1u);
}

TEST_F(Download, SpaceIsKnownByItsKeyCodeNotItsScancode) {
    server.route(kPackage, {.body = body_of(2048)});
    int polls = 0;
    fake.events->on_idle = [&] {
        if (++polls != 1) return;
        fake.events->press(widget_test::SPACE.sc, 'q');  // the Space key's place, another key
        fake.events->press(20, widget_test::SPACE.kc);   // another place, the Space key
    };
    EXPECT_EQ(download(), "ok");
    EXPECT_EQ(only("say:"), std::vector<std::string>{"say:50.0%"});
}

TEST_F(Download, PercentagesRoundToTheNearestTenthTiesToEven) {
    server.route(kPackage, {.body = body_of(16384)});
    // Maps a round to its number of presses. Round 3 stands at 3 * 6.25 = 18.75 %, and its two
    // presses are answered one by one with the same figure.
    spaces_at_round = {{1, 1}, {3, 2}, {16, 1}};
    EXPECT_EQ(download(), "ok");
    // 6.25 and 18.75 are exact halves: 6.2 and 18.8.
    EXPECT_EQ(only("say:"), (std::vector<std::string>{"say:6.2%", "say:18.8%", "say:18.8%", "say:100.0%"}));
}

TEST_F(Download, ALargeArchiveBeepsOncePerThresholdFromOneTo99) {
    server.route(kPackage, {.body = body_of(204800), .piece = 16384});  // each piece adds half a percent
    spaces_at_round = {{2, 1}, {3, 1}};
    EXPECT_EQ(download(), "ok");
    // A beep needs a percentage above the threshold, which starts at 1 and moves up by one per
    // beep. In steps of 0.5, threshold 99 is passed at 99.5, giving beep 50 + 99 = 149; 100.0 is
    // not above 100, so no beep follows.
    EXPECT_EQ(only("beep:"), beeps(51, 149));
    // Exactly 1.0 after the second piece plays no beep; 1.5 after the third plays the first.
    std::vector<std::string> expected = {"say:1.0%", "say:1.5%", "beep:51"};
    std::vector<std::string> head;
    for (const auto& e : journal)
        if (e.rfind("say:", 0) == 0 || e.rfind("beep:", 0) == 0) head.push_back(e);
    // A shorter list is padded with empty strings, so the comparison fails instead of reading past
    // the end.
    head.resize(3);
    EXPECT_EQ(head, expected);
}

TEST_F(Download, AFailingBeepIsLoggedAndItsThresholdStillMoves) {
    server.route(kPackage, {.body = body_of(3072)});
    fail_beeps = true;
    EXPECT_EQ(download(), "ok");
    EXPECT_EQ(only("beep:"), std::vector<std::string>{});
    EXPECT_EQ(only("out:"), (std::vector<std::string>(3, "out:Error playing progress beep: no beep today")));
}

struct SizeCase {
    const char* what;
    HttpsServer::Response head;
    std::string result;
    std::vector<std::string> lines;
    size_t gets;
};

TEST_F(Download, TheSizeRequestDecidesWhetherAnythingIsFetched) {
    const std::string missing = "No such file or directory: '" + destination() + "'";
    const std::vector<SizeCase> cases = {
        {"no length", {.omit_length = true}, missing, {}, 0},
        {"length 0", {.content_length = "0"}, missing, {}, 0},
        // The HTTP client itself refuses a negative length; either way nothing is fetched.
        {"negative length", {.content_length = "-5"}, missing,
         {"out:Failed to retrieve file size: Invalid Content-Length: value"}, 0},
        {"blanks around the digits", {.content_length = " +2048 "}, "ok", {}, 1},
        {"letters", {.content_length = "20x8"}, missing,
         {"out:Failed to retrieve file size: the Content-Length \"20x8\" is not a whole number"}, 0},
        {"error status", {.status = 404}, missing,
         {"out:Failed to retrieve file size: the server answered with HTTP status 404"}, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        HttpsServer s;
        s.route("HEAD " + kPackage, c.head);
        s.route("GET " + kPackage, {.body = body_of(2048)});
        // The destination is cleared even when the size is refused, so the caller gets the missing
        // file's error. The reason stands in the log, except for an absent or zero length, which
        // logs nothing.
        test_support::write_file(destination(), "an earlier download");
        clear_journal();
        std::string result;
        try {
            updater::download_file(s.base() + kPackage, destination());
            result = "ok";
        } catch (const std::exception& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(only("out:"), c.lines);
        EXPECT_EQ(s.count("GET", kPackage), c.gets);
        if (c.result == "ok") EXPECT_EQ(test_support::read_file(destination()), body_of(2048));
        else EXPECT_FALSE(fs::exists(destination()));  // the earlier file went first
    }
}

TEST_F(Download, AnEmptyBodyEndsAtOnceWithNoBeepAndNoPoll) {
    // The announced 100 bytes let the fetch go ahead, but success does not depend on reaching
    // them.
    server.route("HEAD " + kPackage, {.content_length = "100"});
    server.route("GET " + kPackage, {.body = ""});
    EXPECT_EQ(download(), "ok");
    EXPECT_EQ(round, 0);
    EXPECT_TRUE(only("beep:").empty());
    EXPECT_EQ(test_support::read_file(destination()), "");
}

TEST_F(Download, FiveFailedAttemptsAreLoggedWithFiveSecondPausesThenTheDownloadFails) {
    server.route("HEAD " + kPackage, {.content_length = "4096"});
    server.route("GET " + kPackage, {.status = 500, .body = "busy"});
    // Taken as a difference, since the clock may have moved before. Five pauses of 5000 ms make
    // 25000, so the attempt with 0 left is followed by a pause too.
    const int64_t slept = fake.clock->slept_ms;
    EXPECT_EQ(download(), "Download failed.");
    std::vector<std::string> lines;
    for (int left = 4; left >= 0; --left)
        lines.push_back("out:Retrying download... (" + std::to_string(left) +
                        " left) Error: the server answered with HTTP status 500");
    lines.push_back("out:Download failed.");
    EXPECT_EQ(only("out:"), lines);
    EXPECT_EQ(fake.clock->slept_ms - slept, 25000);
    EXPECT_EQ(server.count("GET", kPackage), 5u);
}

TEST_F(Download, ABodyShorterThanItsLengthFailsItsAttemptAndTheNextStartsTheFileAgain) {
    const std::string body = body_of(5000);
    server.route("HEAD " + kPackage, {.body = body});
    // The first answer breaks off after 2500 bytes, in the middle of the third read, so that
    // attempt beeps twice.
    server.route_sequence("GET " + kPackage, {{.body = body, .cut_after = 2500}, {.body = body}});
    EXPECT_EQ(download(), "ok");
    EXPECT_EQ(test_support::read_file(destination()), body);
    ASSERT_EQ(only("out:Retrying").size(), 1u);
    EXPECT_EQ(only("out:Retrying")[0].rfind("out:Retrying download... (4 left) Error: ", 0), 0u);
    // The second attempt beeps from the start again: 20, 40, 60, 80 and 100 % twice over,
    // less what the cut first attempt never reached.
    EXPECT_EQ(only("beep:"), (std::vector<std::string>{"beep:51", "beep:52", "beep:51", "beep:52", "beep:53",
                                                       "beep:54", "beep:55"}));
}

TEST_F(Download, ABodyLargerThanTheSignedSizeFails) {
    server.route(kPackage, {.body = body_of(5000)});
    // This limit is separate from the Content-Length: the server announces and sends 5000 bytes
    // consistently, yet that is over 4000. It counts as a failed attempt and is retried until all
    // five are used up.
    EXPECT_EQ(download(4000), "Download failed.");
    EXPECT_EQ(only("out:Retrying").size(), 5u);
}

}  // namespace
}  // namespace update_test
