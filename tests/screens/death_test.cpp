// The death screen on the manual clock.
#include <filesystem>

#include "audio/engine.h"
#include "screen_fixture.h"
#include "screens/death.h"
#include "sound_pool/sound_cache.h"
#include "sound_pool/sound_pool.h"
#include "support/sound_package.h"

namespace {

using namespace screen_flow_test;

// The ways to answer the question to respawn.
struct Answer {
    const char* name;
    std::vector<Key> keys;  // none: the connection is lost as the question opens
    bool respawns;
};
// The keys show how the menu starts: nothing is selected when the question opens, so the first
// DOWN lands on yes and the second on no.
const std::vector<Answer> answers = {
    {"yes", {DOWN, RETURN}, true},
    {"no", {DOWN, DOWN, RETURN}, false},
    {"escape", {ESCAPE}, false},
    {"lost connection", {}, false},
};

// Runs screens::death() to its return on the fixture's clock, with the player acted from inside
// the idle hook. Sounds and speech land in one journal, and the tests read order and times back
// from it.
class Death : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        widgets::set_sound_hooks({
            [this](const std::string& name, bool) { journal.push_back("play:" + name + "@" + std::to_string(now())); },
            [this] { journal.push_back("stop_all"); },
            [] {},
        });
        // Timed steps run first, then a question not yet seen in the journal gets its answer. The
        // counter goes up before answer() is called, so an answer can read which question it is
        // at: 1 for the first.
        fake.events->on_idle = [this] {
            run_due_steps();
            if (questions() > answered) {
                ++answered;
                asked_at.push_back(now());
                if (answer) answer();
            }
        };
        prime();
    }
    // The state as a match and the server's "death" leave it.
    void prime() {
        // The values here differ from those expected after death(), such as 9000 against 15000 or
        // 90 against 180, so a variable left alone shows up. As death() changes them, each round
        // of a loop has to prime again.
        screens::jumps = 0;
        v::standart_filter = 9000;
        v::heavy_weapon = v::scoping = v::scope_viewing = v::c4_use = true;
        v::scopedistance = 7;
        v::walktime = 90;
        v::facing = 270;
        v::updown = 2;
        v::sorts = {{"melee", "knife"}};
        v::dieing = v::death = true;  // as the server's "death" leaves them
    }
    size_t questions() const { return count("say:would you like to respawn?"); }
    std::vector<int64_t> times_of(const std::string& prefix) const {
        std::vector<int64_t> out;
        // The prefix must be the whole entry up to the "@", and the time is what follows the last
        // "@": "play:sounds\death.ogg@120" gives 120.
        for (const auto& e : journal)
            if (e.rfind(prefix + "@", 0) == 0) out.push_back(std::stoll(e.substr(e.rfind('@') + 1)));
        return out;
    }
    // Answers the question as the given way does: its keys, or a lost connection.
    void answer_with(const Answer& a) {
        // Keeps a reference to the given Answer, so that must outlive the call to death(); the
        // entries of the table above do.
        answer = [this, &a] {
            for (Key k : a.keys) press(k);
            if (a.keys.empty())
                tick_result = [] {
                    // The connection drops inside the tick, once the question is already open, not
                    // when the answer is set up.
                    net::connected = false;
                    return std::optional<int>(1);
                };
        };
    }
    size_t answered = 0;
    std::vector<int64_t> asked_at;
    std::function<void()> answer;
};

TEST_F(Death, AnswersToTheQuestion) {
    for (const auto& c : answers) {
        prime();
        journal.clear();
        const int64_t start = now();
        answer_with(c);
        const bool respawned = screens::death();
        EXPECT_EQ(respawned, c.respawns) << c.name;
        EXPECT_EQ(times_of("play:sounds\\death.ogg"), std::vector<int64_t>{start}) << c.name;
        ASSERT_EQ(asked_at.size(), 1u) << c.name;
        // 4001 is the first whole millisecond past 4000. The time compared is that of the idle
        // call that found the question in the journal.
        EXPECT_EQ(asked_at[0] - start, 4001 + 1) << c.name << ": the question opens after more than 4000 ms";
        EXPECT_FALSE(v::death) << c.name;
        EXPECT_FALSE(v::dieing) << c.name;
        EXPECT_EQ(screens::jumps, 3);
        EXPECT_EQ(v::standart_filter, 15000);
        EXPECT_FALSE(v::heavy_weapon || v::scoping || v::scope_viewing || v::c4_use);
        EXPECT_EQ(v::scopedistance, 0);
        EXPECT_EQ(static_cast<double>(v::walktime), 180);
        if (c.respawns) {
            const auto spawning = times_of("play:sounds\\spawning.ogg");
            ASSERT_EQ(spawning.size(), 1u);
            // The clock still stands where death() returned, so this measures the whole wait after
            // the spawning sound; 3101 is the first whole millisecond past 3100.
            EXPECT_EQ(now() - spawning[0], 3101) << "the respawn is asked for after more than 3100 ms";
            EXPECT_EQ(journal.back(), "send:start_game|n|respawn");
            EXPECT_EQ(v::sorts, v::default_sorts());
            EXPECT_EQ(v::facing, 0);
            EXPECT_EQ(v::updown, 0);
        } else {
            // A lost connection is expected to end in the same lobby message as a no.
            EXPECT_EQ(journal.back(), "send:lobby|n|respawn") << c.name;
            EXPECT_EQ(v::facing, 270) << "only the respawn turns the player north";
        }
        EXPECT_EQ(count("send:stop_shooting"), 1u) << c.name << ": the question runs online";
        // Undoes the lost connection for the next round. The counter must return to 0 along with
        // the cleared journal: left at 1, the next round's single question would not exceed it and
        // would get no answer.
        tick_result = [] { return std::optional<int>(0); };
        net::connected = true;
        answered = 0;
        asked_at.clear();
    }
}

TEST_F(Death, KeysBeforeTheQuestionAreDropped) {
    // DOWN and RETURN together would answer yes, so if they were kept, death() would return true
    // instead of following the later ESCAPE.
    press_at(100, DOWN);
    press_at(3999, RETURN);
    answer = [this] { press(ESCAPE); };
    EXPECT_FALSE(screens::death());
    EXPECT_EQ(count("say:yes"), 0u);
    EXPECT_EQ(questions(), 1u);
}

TEST_F(Death, ASecondDeathDuringTheQuestionStartsTheSequenceAgain) {
    const int64_t start = now();
    answer = [this] {
        if (answered == 1) {
            // The server's "death" arrives while the question is open.
            v::dieing = v::death = true;
            // The result follows the flag instead of staying at 1, so that once the flag is
            // cleared the second question can be answered by keys.
            tick_result = [] { return std::optional<int>(v::dieing ? 1 : 0); };
        } else {
            press(DOWN), press(RETURN);
        }
    };
    EXPECT_TRUE(screens::death());
    const auto deaths = times_of("play:sounds\\death.ogg");
    ASSERT_EQ(deaths.size(), 2u);
    ASSERT_EQ(asked_at.size(), 2u);
    EXPECT_EQ(asked_at[1] - deaths[1], 4001 + 1);
    // A question broken off by a new death must not count as declining.
    EXPECT_FALSE(std::count(journal.begin(), journal.end(), "send:lobby|n|respawn"));
    EXPECT_GT(deaths[1], start);
}

TEST_F(Death, ADeathDuringTheRespawnWaitIsLeftForTheCaller) {
    answer = [this] {
        press(DOWN), press(RETURN);
        // 1000 ms after the answer falls inside the wait of more than 3100 ms before the respawn
        // is sent.
        at(now() + 1000, [] { v::dieing = v::death = true; });
    };
    EXPECT_TRUE(screens::death());
    EXPECT_EQ(journal.back(), "send:start_game|n|respawn");
    EXPECT_TRUE(v::dieing) << "the caller runs the death screen again";
}

// The match's sounds on the one shared pool, heard through the engine: a looping sound from a
// sound file of a temporary program folder.
class MatchSounds {
public:
    // The folder, key and sound file must be in place before the play call, which names the
    // encrypted file by a relative path.
    MatchSounds() {
        test_support::write_encrypted_sound(dir.path(), "sounds/wind.ogg", audio::writer::tone(440, 0.3));
        std::filesystem::current_path(dir.path());
        sound_pool::key = test_support::test_sound_key;
        audio::stop_all();
        audio::set_master_volume(10000);
        v::sp = v::msp = &pool;
        pool.play_stationary("sounds\\wind.ogg", true, true);
    }
    ~MatchSounds() {
        v::sp = v::msp = nullptr;
        audio::stop_all();
        sound_pool::key.reset();
        std::filesystem::current_path(old_cwd);
    }
    // The loudest sample of the next tenth of a second.
    static double heard() {
        // The first 512 are rendered and not measured, so the peak covers just the 4410 after
        // them.
        audio::render(512);
        return test_support::peak(audio::render(4410), 0, 0, 4410);
    }

private:
    // Member order matters: the cache path is built from this folder, and the old working
    // directory is taken before the constructor's body changes it.
    test_support::TempDir dir;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    std::filesystem::path old_cwd = std::filesystem::current_path();

public:
    // Declared last, so it is built after the cache variable is set and destroyed before the
    // folder is removed.
    sound_pool::sound_pool pool{std::vector<std::string>{}};
};

// Declining to respawn, in every way, ends every sound of the match; a respawn leaves them.
TEST_F(Death, DecliningToRespawnEndsTheMatchsSounds) {
    for (const auto& c : answers) {
        SCOPED_TRACE(c.name);
        MatchSounds sounds;
        // Without this check, the silence expected after declining would also pass if the sound
        // had never played.
        ASSERT_GT(MatchSounds::heard(), 0.05) << "the match sounds before the death";
        prime();
        answered = 0;
        answer_with(c);
        EXPECT_EQ(screens::death(), c.respawns);
        if (c.respawns)
            EXPECT_GT(MatchSounds::heard(), 0.05) << "a respawn goes on in the same match";
        else
            EXPECT_EQ(MatchSounds::heard(), 0.0) << "silent on the way to the lobby";
        tick_result = [] { return std::optional<int>(0); };
        net::connected = true;
    }
}

}  // namespace
