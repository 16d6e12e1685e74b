// Web-link streams: FFmpeg decoding of every format the game plays, and libcurl reading from a
// local HTTP/HTTPS server, heard through the offline mixer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "audio/engine.h"
#include "audio/stream_decoder.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/web_server.h"

using namespace test_support;
using clk = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(std::string(HARROWMERE_SOURCE_DIR) + "/tests/fixtures/streams/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

double rms_of(const std::vector<float>& v, size_t from, size_t to) {
    double s = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i < v.size(); ++i, ++n) s += double(v[i]) * v[i];
    return n ? std::sqrt(s / double(n)) : 0.0;
}

TEST(StreamDecoder, EveryWebFormatDecodesToAboutOneSecondOfTone) {
    struct row {
        const char* file;
        const char* container;
    };
    for (row r : {row{"tone.mp3", "mp3"}, row{"tone.aac", "aac"}, row{"tone.m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
                  row{"tone.ogg", "ogg"}, row{"tone.opus", "ogg"}, row{"tone.webm", "matroska,webm"}}) {
        auto bytes = fixture(r.file);
        ASSERT_FALSE(bytes.empty()) << r.file;
        audio::detail::stream_decoder d(audio::detail::memory_reader(bytes));
        ASSERT_EQ(d.open(), 0) << r.file << ": " << d.detail();
        EXPECT_EQ(d.container(), r.container) << r.file;
        std::vector<float> out;
        while (d.decode(out)) {
        }
        EXPECT_EQ(d.error(), 0) << r.file << ": " << d.detail();
        const size_t frames = out.size() / 2;
        EXPECT_NEAR(double(frames), 44100.0, 44100 * 0.08) << r.file;
        // The tone (at an eighth of full scale: rms 0.088), the same on both sides.
        EXPECT_GT(rms_of(out, 20000, 60000), 0.08) << r.file;
        EXPECT_FLOAT_EQ(out[40000], out[40001]) << r.file;
    }
}

TEST(StreamDecoder, OtherFormatsAndGarbageAreRefused) {
    struct row {
        std::vector<uint8_t> bytes;
        int code;
    };
    std::vector<uint8_t> garbage(20000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t((i * 7919 + 13) >> 3);
    std::vector<uint8_t> html;
    for (char c : std::string("<html><body>not found</body></html>")) html.push_back(uint8_t(c));
    for (const row& r : {row{fixture("refused.wav"), audio::err::fileform}, row{garbage, audio::err::fileform},
                         row{html, audio::err::fileform}, row{{}, audio::err::fileform}}) {
        audio::detail::stream_decoder d(audio::detail::memory_reader(r.bytes));
        EXPECT_EQ(d.open(), r.code) << r.bytes.size();
        std::vector<float> out;
        EXPECT_FALSE(d.decode(out));
        EXPECT_TRUE(out.empty());
    }
}

class WebStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(audio::mode(), audio::output_mode::offline);
        audio::stop_all();
        audio::set_master_volume(10000);
        saved_ = audio::get_network_options();
        // A busy machine serves the local test servers late, never not at all: the streams wait
        // for them generously. Tests of the time-outs themselves set short ones.
        audio::network_options o;
        o.connect_timeout_ms = static_cast<int>(generous_wait.count());
        o.stall_timeout_ms = static_cast<int>(generous_wait.count());
        audio::set_network_options(o);
    }
    void TearDown() override {
        audio::render(256);
        // The streams' threads end soon after the streams are freed.
        EXPECT_TRUE(wait_until([] { return audio::get_stats().network_threads == 0; }, generous_wait,
                               std::chrono::milliseconds(10)))
            << audio::get_stats().network_threads << " threads left";
        audio::set_network_options(saved_);
    }
    static void set_stall_timeout(int ms) {
        auto o = audio::get_network_options();
        o.stall_timeout_ms = ms;
        audio::set_network_options(o);
    }

    // Renders until the stream has given `frames` frames of sound, it failed, or it ended.
    static std::vector<float> listen(audio::stream& s, size_t frames) {
        std::vector<float> got;
        const auto until = clk::now() + generous_wait;
        while (got.size() < frames * 2 && clk::now() < until && !s.failure()) {
            if (s.active() == audio::active::stopped) break;
            if (s.buffered_frames() < 512) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            auto out = audio::render(512);
            got.insert(got.end(), out.begin(), out.end());
        }
        return got;
    }

    // The stream's failure, as soon as it shows (none only when it never came).
    static std::optional<audio::error> wait_failure(audio::stream& s) {
        std::optional<audio::error> f;
        wait_until(
            [&] {
                if ((f = s.failure())) return true;
                audio::render(256);
                return false;
            },
            generous_wait, std::chrono::milliseconds(5));
        return f;
    }

    audio::network_options saved_;
};

TEST_F(WebStream, Mp3OggAndAacPlayWithAndWithoutALength) {
    WebServer server;
    for (const char* name : {"tone.mp3", "tone.ogg", "tone.aac", "tone.m4a", "tone.webm"}) {
        for (bool length : {true, false}) {
            const std::string path = std::string("/") + (length ? "len/" : "open/") + name;
            WebRoute r;
            r.body = fixture(name);
            r.content_length = length;
            server.route(path, r);
            auto s = audio::stream::from_url(server.url(path));
            s.play();
            auto got = listen(s, 30000);
            EXPECT_FALSE(s.failure()) << path << ": " << (s.failure() ? s.failure()->what() : "");
            ASSERT_GE(got.size(), 60000u) << path;
            EXPECT_GT(rms_of(got, 20000, 60000), 0.08) << path;
        }
    }
}

TEST_F(WebStream, AnEndlessThrottledStreamStartsAtOnceAndNeverHoldsAFileStream) {
    WebServer server;
    WebRoute r;
    r.body = fixture("tone.mp3");
    r.endless = true;
    r.bytes_per_second = 8000;  // a little faster than the 48 kbit/s it plays at
    server.route("/live", r);
    WebRoute h;
    h.hang = true;
    server.route("/hang", h);

    // A looping music file that streams from the decoder thread, primed before the links open.
    TempDir dir;
    const uint64_t threshold = audio::stream_threshold_frames();
    audio::set_stream_threshold_frames(4410);
    const auto music_path = write_sound(dir / "music.ogg", audio::writer::tone(330, 3.0));
    auto music = audio::stream::from_file(music_path, audio::flag::loop);
    audio::set_stream_threshold_frames(threshold);
    wait_until([&] { return music.buffered_frames() >= 60000; });
    music.play();

    auto live = audio::stream::from_url(server.url("/live"));
    auto hanging = audio::stream::from_url(server.url("/hang"));
    live.play();
    hanging.play();
    // Had either call waited for its server, the hanging one would have waited out its time-out
    // and failed.
    EXPECT_FALSE(hanging.failure());

    // The mixer takes the file far faster than it plays and far beyond its read-ahead: the
    // decoder thread must go on reading it while one link trickles and the other hangs. Frames
    // rendered while the file waited for its decoder are not counted.
    const uint64_t wanted = 4 * 60000;
    uint64_t heard = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            const bool ready = music.active() == audio::active::playing;
            audio::render(2205);
            if (ready) heard += 2205;
            return heard >= wanted;
        },
        generous_wait, std::chrono::milliseconds(2)))
        << heard << " frames of the file heard";
    EXPECT_FALSE(hanging.failure()) << "the hanging link hung all along";
    EXPECT_TRUE(wait_until([&] { return live.decoded_frames() > 0; }));
    EXPECT_FALSE(live.failure());
    EXPECT_THROW(live.get_length(), audio::error);  // an endless stream has no length
}

TEST_F(WebStream, GarbageAndAHangingServerFailWithoutHolding) {
    WebServer server;
    WebRoute g;
    for (int i = 0; i < 30000; ++i) g.body.push_back(uint8_t((i * 31 + 7) ^ (i >> 5)));
    server.route("/garbage", g);
    WebRoute h;
    h.hang = true;
    server.route("/hang", h);

    auto garbage = audio::stream::from_url(server.url("/garbage"));
    auto f = wait_failure(garbage);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::fileform);

    auto missing = audio::stream::from_url(server.url("/missing.mp3"));
    f = wait_failure(missing);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::fileopen) << f->what();

    // A server that never answers: the stream fails with a time-out once no data came for its
    // stall time, and never holds the caller meanwhile. (Only this stream gets the short stall
    // time: a busy machine may keep any server waiting that long.)
    set_stall_timeout(400);
    auto hanging = audio::stream::from_url(server.url("/hang"));
    hanging.play();
    f = wait_failure(hanging);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::timeout) << f->what();
}

TEST_F(WebStream, HttpsIsVerifiedAndNeverFallsBackToPlainHttp) {
    TempDir dir;
    TestCertificates certs(dir);
    ASSERT_TRUE(certs.ok) << certs.error;
    auto o = audio::get_network_options();
    o.ca_file = certs.ca_file;
    audio::set_network_options(o);

    WebServer plain;
    WebRoute tone;
    tone.body = fixture("tone.mp3");
    plain.route("/tone.mp3", tone);
    WebServer good(certs.local_cert, certs.local_key);
    good.route("/tone.mp3", tone);
    WebRoute down;
    down.redirect = plain.url("/tone.mp3");
    good.route("/down", down);
    WebServer wrong(certs.other_cert, certs.other_key);
    wrong.route("/tone.mp3", tone);

    auto s = audio::stream::from_url(good.url("/tone.mp3"));
    s.play();
    auto got = listen(s, 30000);
    EXPECT_FALSE(s.failure());
    EXPECT_GE(got.size(), 60000u);

    auto other = audio::stream::from_url(wrong.url("/tone.mp3"));
    auto f = wait_failure(other);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::denied) << f->what();

    auto redirected = audio::stream::from_url(good.url("/down"));
    f = wait_failure(redirected);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::protocol) << f->what();
    for (const std::string& p : plain.requests()) EXPECT_NE(p, "/tone.mp3");

    // Up from http to https is followed; a loop of redirects ends.
    WebRoute up;
    up.redirect = good.url("/tone.mp3");
    plain.route("/up", up);
    auto upgraded = audio::stream::from_url(plain.url("/up"));
    upgraded.play();
    EXPECT_GE(listen(upgraded, 30000).size(), 60000u);
    EXPECT_FALSE(upgraded.failure());
    WebRoute loop;
    loop.redirect = plain.url("/loop");
    plain.route("/loop", loop);
    auto looping = audio::stream::from_url(plain.url("/loop"));
    f = wait_failure(looping);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::redirects) << f->what();
    EXPECT_STREQ(f->what(), "1000, too many redirects (stopped after 5)");
    size_t loops = 0;
    for (const std::string& p : plain.requests()) loops += p == "/loop";
    EXPECT_EQ(loops, 6u);  // the first request and five redirects

    // Without the test authority the same server is not trusted.
    audio::set_network_options(saved_);
    auto untrusted = audio::stream::from_url(good.url("/tone.mp3"));
    f = wait_failure(untrusted);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), audio::err::denied);
}

TEST_F(WebStream, OnlyWebLinksAreOpened) {
    for (const char* link : {"file:///etc/passwd", "ftp://127.0.0.1/a.mp3", "http://127.0.0.1/a b.mp3",
                             "http://127.0.0.1/a\nb", "-http://x", ""}) {
        try {
            audio::stream::from_url(link);
            ADD_FAILURE() << link;
        } catch (const audio::error& e) {
            EXPECT_EQ(e.code(), audio::err::protocol) << link;
        }
    }
}

}  // namespace
