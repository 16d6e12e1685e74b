// Music from web links: streams from a local server, failures in the error dialog, and the
// video-site road through a fake yt-dlp first on PATH.
#include "media/url_music.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/web_server.h"

using namespace test_support;
using clk = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int RETURN_SC = 40, RETURN_KC = 13;

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(std::string(HARROWMERE_SOURCE_DIR) + "/tests/fixtures/streams/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

// A yt-dlp stand-in: records its arguments and working folder, then acts as FAKE_MODE says.
const char* fake_yt_dlp = R"(#!/bin/sh
log="$FAKE_DIR/args"
printf '%s\n' "$@" > "$log"
pwd > "$FAKE_DIR/cwd"
out=""
prev=""
for a in "$@"; do
  if [ "$prev" = "--output" ]; then out="$a"; fi
  prev="$a"
done
case "$FAKE_MODE" in
  download)
    f=$(printf '%s' "$out" | sed -e 's/%(id)s/abc123/' -e 's/%(ext)s/mp3/')
    cp "$FAKE_DIR/payload" "$f"
    echo "$f" ;;
  outside)
    echo "$FAKE_DIR/payload" ;;
  notaudio)
    f=$(printf '%s' "$out" | sed -e 's/%(id)s/abc123/' -e 's/%(ext)s/webm/')
    echo "this is no audio" > "$f"
    echo "$f" ;;
  resolve)
    if [ "$prev" != "" ] && printf '%s\n' "$@" | grep -q -- '--get-url'; then echo "$FAKE_STREAM"; exit 0; fi
    f=$(printf '%s' "$out" | sed -e 's/%(id)s/abc123/' -e 's/%(ext)s/webm/')
    echo "this is no audio" > "$f"
    echo "$f" ;;
  fail)
    echo "ERROR: [youtube] abc123: Video unavailable" >&2
    exit 1 ;;
  hang)
    sleep 30 &
    echo $! > "$FAKE_DIR/child"
    sleep 30 ;;
esac
)";

class UrlMusic : public ::testing::Test {
protected:
    void SetUp() override {
        audio::stop_all();
        saved_net_ = audio::get_network_options();
        // A busy machine serves the local test servers late, never not at all: the streams wait
        // for them generously. Tests of the time-outs themselves set short ones.
        audio::network_options o;
        o.stall_timeout_ms = static_cast<int>(generous_wait.count());
        o.connect_timeout_ms = static_cast<int>(generous_wait.count());
        audio::set_network_options(o);
        // Every dialog is answered once it has spoken.
        fake.events->on_idle = [this] {
            if (fake.speech->count() > answered_) {
                answered_ = fake.speech->count();
                fake.events->press(RETURN_SC, RETURN_KC);
            }
        };
        url_music::volume = -15;
    }
    void TearDown() override {
        url_music::stop();
        EXPECT_TRUE(wait_until([] { return audio::get_stats().network_threads == 0; }, generous_wait,
                               std::chrono::milliseconds(10)))
            << audio::get_stats().network_threads << " threads left";
        url_music::yt_dlp_limits = {};
        audio::set_network_options(saved_net_);
    }

    std::vector<std::string> dialogs() const {
        std::vector<std::string> out;
        for (const auto& t : fake.speech->texts())
            if (t.rfind("url music", 0) == 0) out.push_back(t);
        return out;
    }

    static void set_stall_timeout(int ms) {
        auto o = audio::get_network_options();
        o.stall_timeout_ms = ms;
        audio::set_network_options(o);
    }

    // Ticks poll until a dialog shows (it will: the tests wait for a failure).
    void poll_until_a_dialog() {
        wait_until(
            [&] {
                url_music::poll();
                return !dialogs().empty();
            },
            generous_wait, std::chrono::milliseconds(5));
    }

    mutable FakePlatform fake;
    size_t answered_ = 0;
    TempDir cache;
    ScopedEnv cache_env{"XDG_CACHE_HOME", cache.str()};
    audio::network_options saved_net_;
};

TEST_F(UrlMusic, LinearVolumeAndItsSteps) {
    struct row {
        double db, gain;
    };
    for (row r : {row{-100, 0.0}, row{-250, 0.0}, row{0, 1.0}, row{-20, 0.1}, row{-60, 0.001}, row{6, 1.9952623}}) {
        EXPECT_NEAR(url_music::_linear_volume(r.db), r.gain, 1e-6) << r.db;
    }
    EXPECT_GT(url_music::_linear_volume(-99.9), 0.0);
    // Without a stream nothing changes.
    EXPECT_FALSE(url_music::is_active());
    EXPECT_EQ(url_music::change_volume(1), -15);
    EXPECT_EQ(url_music::change_volume(-1), -15);
}

TEST_F(UrlMusic, VideoSiteHostsAreRecognisedAtADotBoundary) {
    struct row {
        const char* link;
        bool site;
    };
    for (row r : {row{"https://www.youtube.com/watch?v=x", true}, row{"https://youtube.com?v=x", true},
                  row{"http://youtu.be/x", true}, row{"https://music.youtube.com/watch?v=x", true},
                  row{"https://WWW.YouTube.COM/x", true}, row{"//youtube.com/x", true},
                  row{"https://user@youtube.com/x", true}, row{"https://youtube.com#top", true},
                  row{"https://evilyoutube.com/x", false}, row{"https://youtube.com.evil.org/x", false},
                  row{"https://youtube.com:443/x", false}, row{"https://youtube.com./x", false},
                  row{"youtube.com/watch", false}, row{"https:youtube.com/x", false},
                  row{"https://[youtube.com/x", false}, row{"", false}, row{"-https://youtube.com/x", false}}) {
        EXPECT_EQ(url_music::_looks_like_youtube(r.link), r.site) << r.link;
    }
}

TEST_F(UrlMusic, ALinkPlaysAtOnceAndStopsWithItsVolume) {
    WebServer server;
    WebRoute r;
    r.body = fixture("tone.mp3");
    r.endless = true;
    r.bytes_per_second = 8000;
    server.route("/radio", r);

    EXPECT_TRUE(url_music::play("  " + server.url("/radio") + "\r\n", -20.7));
    EXPECT_TRUE(url_music::is_active());
    EXPECT_EQ(url_music::volume, -20);
    EXPECT_NEAR(url_music::current_stream.get_volume(), 0.1, 1e-6);
    struct step {
        int by, want;
    };
    for (step s : {step{50, 0}, step{1, 0}, step{-200, -100}, step{1, -99}, step{0, -99}}) {
        EXPECT_EQ(url_music::change_volume(s.by), s.want) << s.by;
    }
    EXPECT_NEAR(url_music::current_stream.get_volume(), url_music::_linear_volume(-99), 1e-9);
    // From above 0 a sum that stays above 0 becomes 0.
    url_music::volume = 6;
    EXPECT_EQ(url_music::change_volume(-1), 0);
    url_music::volume = 6;
    EXPECT_EQ(url_music::change_volume(-10), -4);

    // It keeps playing: after a while the stream has decoded sound and shows no failure.
    EXPECT_TRUE(wait_until(
        [] {
            url_music::poll();
            return url_music::current_stream.decoded_frames() > 0;
        },
        generous_wait, std::chrono::milliseconds(5)));
    EXPECT_TRUE(url_music::is_active());
    EXPECT_TRUE(dialogs().empty());

    // An empty link stops the music and says nothing; the volume stays.
    EXPECT_FALSE(url_music::play("   "));
    EXPECT_FALSE(url_music::is_active());
    EXPECT_EQ(url_music::volume, -4);
    url_music::stop();
    url_music::stop();
    EXPECT_FALSE(url_music::is_active());
}

TEST_F(UrlMusic, FailuresAreShownOnceAndLeaveThePlayerSilent) {
    WebServer server;
    WebRoute g;
    for (int i = 0; i < 30000; ++i) g.body.push_back(uint8_t((i * 131) ^ (i >> 3)));
    server.route("/garbage", g);
    WebRoute h;
    h.hang = true;
    server.route("/hang", h);

    // Playing never waits for the server: had it waited, the link that hangs would have failed
    // at its time-out before play returned.
    EXPECT_TRUE(url_music::play(server.url("/hang")));
    url_music::poll();
    EXPECT_TRUE(url_music::is_active());
    EXPECT_FALSE(url_music::current_stream.failure());
    EXPECT_TRUE(dialogs().empty());
    url_music::stop();

    // A server that never answers fails the link once no data came for the stall time.
    set_stall_timeout(400);
    for (const char* path : {"/garbage", "/hang"}) {
        fake.speech->clear();
        answered_ = 0;
        EXPECT_TRUE(url_music::play(server.url(path))) << path;
        poll_until_a_dialog();
        ASSERT_EQ(dialogs().size(), 1u) << path;
        EXPECT_EQ(dialogs()[0].rfind("url music error: audio::error: ", 0), 0u) << dialogs()[0];
        EXPECT_FALSE(url_music::is_active()) << path;
        url_music::poll();
        EXPECT_EQ(dialogs().size(), 1u) << path;
    }
    EXPECT_NE(dialogs()[0].find("timedout"), std::string::npos) << dialogs()[0];

    // A link that is not a web link is refused at once.
    fake.speech->clear();
    answered_ = 0;
    EXPECT_FALSE(url_music::play("file:///etc/passwd"));
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0], "url music error: audio::error: 48, unsupported protocol (only http and https links are played)\n");
}

// A link that redirects for ever is stopped at the fifth redirect, and the player hears why.
TEST_F(UrlMusic, ALinkThatRedirectsForEverSaysTooManyRedirects) {
    WebServer server;
    WebRoute loop;
    loop.redirect = server.url("/loop");
    server.route("/loop", loop);
    ASSERT_TRUE(url_music::play(server.url("/loop")));
    poll_until_a_dialog();
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0], "url music error: audio::error: 1000, too many redirects (stopped after 5)\n");
    EXPECT_FALSE(url_music::is_active());
    size_t asked = 0;
    for (const std::string& p : server.requests()) asked += p == "/loop";
    EXPECT_EQ(asked, 6u);  // the first request and five redirects
}

// The tick finds most stream failures, in the middle of a match or a menu: the failure is
// spoken once and the game goes on, no dialog holding it (a dialog would take the keys that
// wait in the queue until one closes it).
TEST_F(UrlMusic, AFailureFoundByTheTickIsSpokenOnceAndHoldsNothing) {
    WebServer server;
    WebRoute g;
    for (int i = 0; i < 30000; ++i) g.body.push_back(uint8_t((i * 131) ^ (i >> 3)));
    server.route("/garbage", g);
    ASSERT_TRUE(url_music::play(server.url("/garbage")));
    ASSERT_TRUE(dialogs().empty());
    constexpr int H_SC = 11, H_KC = 'h';
    fake.events->press(H_SC, H_KC);
    const auto until = clk::now() + std::chrono::seconds(60);
    while (clk::now() < until && dialogs().empty()) {
        url_music::poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].rfind("url music error: audio::error: ", 0), 0u) << dialogs()[0];
    EXPECT_FALSE(url_music::is_active());
    // The key pressed before is still there for the game, and nothing was pressed to go on.
    ASSERT_EQ(fake.events->pending(), 2u);
    platform::Event e;
    ASSERT_TRUE(fake.events->poll(e));
    EXPECT_EQ(e.type, platform::Event::Type::key_down);
    EXPECT_EQ(e.scancode, H_SC);
    for (int i = 0; i < 20; ++i) url_music::poll();
    EXPECT_EQ(dialogs().size(), 1u);
}

class VideoSite : public UrlMusic {
protected:
    void SetUp() override {
        UrlMusic::SetUp();
        // The real process seam, with the fake yt-dlp first on PATH.
        previous_ = platform::set_processes(platform::make_real_processes());
        fs::create_directories(bin / "");
        const std::string script = (bin / "yt-dlp").string();
        std::ofstream(script) << fake_yt_dlp;
        ::chmod(script.c_str(), 0755);
        const auto payload = fixture("tone.mp3");
        std::ofstream((work / "payload").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    }
    void TearDown() override {
        UrlMusic::TearDown();
        platform::set_processes(std::move(previous_));
    }
    std::string arg_after(const std::string& flag) {
        auto a = lines_of((work / "args").string());
        for (size_t i = 0; i + 1 < a.size(); ++i)
            if (a[i] == flag) return a[i + 1];
        return "";
    }

    TempDir bin, work;
    ScopedEnv path_env{"PATH", bin.str() + ":/usr/bin:/bin"};
    ScopedEnv dir_env{"FAKE_DIR", work.str()};
    std::unique_ptr<platform::Processes> previous_;
};

TEST_F(VideoSite, ADownloadPlaysFromThePrivateFolderAndIsDeletedAtStop) {
    ScopedEnv mode("FAKE_MODE", "download");
    const std::string link = "https://www.youtube.com/watch?v=abc123&list=x";
    ASSERT_TRUE(url_music::play(link)) << (dialogs().empty() ? "" : dialogs()[0]);
    const auto args = lines_of((work / "args").string());
    ASSERT_GE(args.size(), 3u);
    // The link is last, after "--"; no configuration is read; the site's extractor only.
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), link);
    EXPECT_EQ(args[0], "--ignore-config");
    EXPECT_EQ(arg_after("--use-extractors"), "youtube");
    EXPECT_EQ(arg_after("--max-filesize"), std::to_string(50 << 20));
    EXPECT_NE(std::find(args.begin(), args.end(), "--no-playlist"), args.end());
    const std::string folder = url_music::private_folder();
    EXPECT_EQ(folder, cache.str() + "/harrowmere/url_music");
    EXPECT_EQ(arg_after("--output"), folder + "/harrowmere_url_music_%(id)s.%(ext)s");
    EXPECT_EQ(lines_of((work / "cwd").string()), std::vector<std::string>{folder});
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(url_music::current_file, folder + "/harrowmere_url_music_abc123.mp3");
    EXPECT_TRUE(fs::exists(url_music::current_file));
    EXPECT_TRUE(url_music::is_active());
    EXPECT_TRUE(dialogs().empty());
    const std::string file = url_music::current_file;
    url_music::stop();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(url_music::current_file.empty());
}

TEST_F(VideoSite, WhatAnEarlierRunLeftIsDeletedAtTheFirstStop) {
    // A run that ended without its clean-up left a download behind.
    const std::string folder = cache.str() + "/harrowmere/url_music";
    fs::create_directories(folder);
    std::ofstream(folder + "/harrowmere_url_music_old.mp3") << "x";
    url_music::stop();
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(VideoSite, UnsafeLinksAndPathsAreRefused) {
    {
        ScopedEnv mode("FAKE_MODE", "download");
        EXPECT_EQ(url_music::_download_youtube_file("-https://youtube.com/x"), "");
        EXPECT_EQ(url_music::_download_youtube_file("https://youtube.com/a b"), "");
        EXPECT_FALSE(fs::exists(work / "args"));  // yt-dlp never ran
        ASSERT_EQ(dialogs().size(), 2u);
        EXPECT_EQ(dialogs()[0].rfind("url music youtube download error: ", 0), 0u);
        EXPECT_NE(dialogs()[0].find("\n\nIf this is a YouTube link, install ffmpeg and make sure it is in PATH."),
                  std::string::npos);
    }
    fake.speech->clear();
    answered_ = 0;
    ScopedEnv mode("FAKE_MODE", "outside");
    EXPECT_EQ(url_music::_download_youtube_file("https://youtube.com/watch?v=abc123"), "");
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_NE(dialogs()[0].find("outside the download folder"), std::string::npos);
}

TEST_F(VideoSite, AHangingRunIsEndedWithItsChildrenAtTheTimeOut) {
    ScopedEnv mode("FAKE_MODE", "hang");
    // Long enough for the script to start and note its child on a busy machine.
    url_music::yt_dlp_limits.timeout_ms = 1000;
    const auto t0 = clk::now();
    EXPECT_FALSE(url_music::play("https://youtu.be/abc123"));
    // Ended at the time-out, long before the run and its child would have ended by themselves.
    EXPECT_LT(clk::now() - t0, std::chrono::seconds(30));
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_NE(dialogs()[0].find("did not finish within 1000 ms"), std::string::npos) << dialogs()[0];
    const auto child = lines_of((work / "child").string());
    ASSERT_EQ(child.size(), 1u);
    // The child is gone too (reaped by init or a zombie at most, never still sleeping).
    EXPECT_TRUE(wait_until(
        [&] {
            std::ifstream st("/proc/" + child[0] + "/stat");
            std::string line;
            std::getline(st, line);
            return line.empty() || line.find(") Z") != std::string::npos;
        },
        generous_wait, std::chrono::milliseconds(10)));
}

TEST_F(VideoSite, AMissingYtDlpGivesTheInstallMessage) {
    ScopedEnv path("PATH", work.str());
    EXPECT_FALSE(url_music::play("https://www.youtube.com/watch?v=abc123"));
    EXPECT_EQ(dialogs(), std::vector<std::string>{url_music::install_message});
    EXPECT_EQ(url_music::_resolve_youtube_url("https://youtu.be/x"), "");
    EXPECT_EQ(dialogs().size(), 2u);
}

TEST_F(VideoSite, AFileThatIsNoAudioFallsBackToTheResolvedStream) {
    WebServer server;
    WebRoute r;
    r.body = fixture("tone.m4a");
    server.route("/audio.m4a", r);
    ScopedEnv mode("FAKE_MODE", "resolve");
    ScopedEnv stream("FAKE_STREAM", server.url("/audio.m4a"));
    ASSERT_TRUE(url_music::play("https://music.youtube.com/watch?v=abc123"));
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(url_music::current_file, url_music::private_folder() + "/harrowmere_url_music_abc123.webm");
    EXPECT_NE(std::find(lines_of((work / "args").string()).begin(), lines_of((work / "args").string()).end(), "--get-url"),
              lines_of((work / "args").string()).end());
    EXPECT_TRUE(wait_until([] { return url_music::current_stream.decoded_frames() > 0; }));

    // A failing resolution is one message and no stream.
    fake.speech->clear();
    answered_ = 0;
    ScopedEnv fail("FAKE_MODE", "fail");
    EXPECT_FALSE(url_music::play("https://youtu.be/abc123"));
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_NE(dialogs()[0].find("Video unavailable"), std::string::npos) << dialogs()[0];
    EXPECT_FALSE(url_music::is_active());
}

}  // namespace
