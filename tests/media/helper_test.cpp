#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "helper_program.h"
#include "platform/program_swap.h"
#include "support/wait.h"
#include "update_fixture.h"

namespace update_test {
namespace {

namespace swap = platform::program_swap;

constexpr int kSettleMs = static_cast<int>(test_support::generous_wait.count());

// A program that notes its name and working folder in a marker file, then ends with status.
std::string program(const std::string& name, const fs::path& marker, int status) {
    return "#!/bin/sh\necho \"" + name + " $(pwd)\" >> '" + marker.string() + "'\nexit " + std::to_string(status) + "\n";
}

class Helper : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path game = dir / "games" / "harrowmere";
    fs::path source = dir / "work" / "harrowmere_update_files" / "harrowmere.dist";
    fs::path marker = dir / "marks" / "started.txt";
    fs::path out = dir / "marks" / "helper.out";
    std::vector<std::string> lines;

    void SetUp() override {
        make_game();
        fs::create_directories(source / "sounds");
        fs::create_directories(dir / "marks");
        put(source / "sounds" / "shared.bin", "new shared sound", 0644);
        put(source / "sounds" / "new_only.bin", "new only", 0644);
        put(source / "harrowmere_update_helper", "new helper", 0755);
    }

    void make_game() {
        fs::create_directories(game / "sounds");
        put(game / "harrowmere", program("old", marker, 0), 0755);
        put(game / "harrowmere.conf", "update_url = https://example.org\n", 0600);
        put(game / "sounds" / "shared.bin", "old shared sound", 0644);
        put(game / "sounds" / "old_only.bin", "old only", 0644);
        put(game / "buffers.log", "what the player kept", 0644);  // not in any package
        put(game / "harrowmere_update_helper", "old helper", 0755);
    }

    static void put(const fs::path& p, const std::string& data, unsigned mode) {
        fs::create_directories(p.parent_path());
        test_support::write_file(p.string(), data);
        fs::permissions(p, fs::perms(mode));
    }

    // Every program of these tests ends by itself, and the helper watches a started program
    // only until it ends: a generous settle time costs nothing and holds on a busy machine.
    swap::options options(int settle_ms = kSettleMs) {
        swap::options o;
        o.install = game.string();
        o.source = source.string();
        o.work = (dir / "work").string();
        o.settle_ms = settle_ms;
        return o;
    }

    swap::outcome run(const swap::options& o) {
        return swap::run(o, [this](const std::string& l) { lines.push_back(l); });
    }

    std::string marks() { return test_support::read_file(marker.string()); }

    // Entries beside the game folder other than the folder itself (leftover work folders).
    std::vector<std::string> siblings() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(game.parent_path()))
            if (e.path() != game) out.push_back(e.path().filename().string());
        return out;
    }

    bool logged(const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Helper, TheNewFolderTakesThePlaceOfTheOldKeepingItsExtraFilesAndSettings) {
    put(source / "harrowmere", program("new", marker, 0), 0755);
    EXPECT_EQ(run(options()), swap::outcome::installed);
    EXPECT_EQ(marks(), "new " + game.string() + "\n");
    EXPECT_EQ(test_support::read_file((game / "sounds" / "shared.bin").string()), "new shared sound");
    EXPECT_EQ(test_support::read_file((game / "sounds" / "new_only.bin").string()), "new only");
    EXPECT_EQ(test_support::read_file((game / "sounds" / "old_only.bin").string()), "old only");
    EXPECT_EQ(test_support::read_file((game / "buffers.log").string()), "what the player kept");
    EXPECT_EQ(test_support::read_file((game / "harrowmere.conf").string()), "update_url = https://example.org\n");
    EXPECT_EQ(fs::status(game / "harrowmere.conf").permissions(), fs::perms(0600));
    EXPECT_EQ(test_support::read_file((game / "harrowmere_update_helper").string()), "new helper");
    EXPECT_EQ(siblings(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "work"));
}

// The record an interrupted run leaves beside a program folder: the folder that must stay, by its
// identity, the work folder's name and the token its mark holds.
constexpr char kToken[] = "Tk0123456789abcdefghijklmnopqrst";
void put_record(const fs::path& folder, const fs::path& keep, const std::string& staging,
                const std::string& token = kToken) {
    struct stat st;
    ASSERT_EQ(::stat(keep.c_str(), &st), 0);
    test_support::write_file(
        (folder.parent_path() / (".harrowmere_update_record." + folder.filename().string())).string(),
        "harrowmere update record 2\nbuilding\n" + std::to_string(st.st_dev) + "\n" + std::to_string(st.st_ino) +
            "\n" + staging + "\n" + token + "\n");
}

// The mark a run puts in the work folder it makes.
void mark(const fs::path& work_folder, const std::string& token = kToken) {
    test_support::write_file((work_folder / ".harrowmere_update_mark").string(), token);
}

TEST_F(Helper, WhatAnInterruptedUpdateOfThisFolderLeftIsRemoved) {
    put(source / "harrowmere", program("new", marker, 0), 0755);
    // Killed while it built the new folder: the record names the old folder, still in place.
    const fs::path half = game.parent_path() / ".harrowmere_update.harrowmere.AbC123";
    fs::create_directories(half / "sounds");
    test_support::write_file((half / "sounds" / "x.bin").string(), "half");
    mark(half);
    put_record(game, game, half.filename().string());
    test_support::write_file((game.parent_path() / "other game").string(), "not ours");
    EXPECT_EQ(run(options()), swap::outcome::installed);
    EXPECT_TRUE(logged("removing what an interrupted update left: " + half.string()));
    EXPECT_EQ(siblings(), std::vector<std::string>{"other game"});
}

// Killed while it wrote its mark: the work folder holds only the start of the token (or an empty
// mark), which proves nothing, yet the folder must not outlive its record. A folder at that name
// holding anything else is someone's and stays.
TEST_F(Helper, AWorkFolderKilledWhileItsMarkWasWrittenGoesWithItsRecord) {
    struct Case {
        const char* what;
        std::string mark;       // what the mark holds
        bool other_file;        // a file beside the mark
        bool removed;
    };
    const std::string token = kToken;
    const Case cases[] = {
        {"an empty mark", "", false, true},
        {"the token's first letter", token.substr(0, 1), false, true},
        {"all but the token's last letter", token.substr(0, token.size() - 1), false, true},
        {"a mark of other letters", "someone else's", false, false},
        {"the start of the token beside a file", token.substr(0, 4), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case installs from a package of its own, as each update downloads one.
        SetUp();
        put(source / "harrowmere", program("new", marker, 0), 0755);
        const fs::path half = game.parent_path() / ".harrowmere_update.harrowmere.MkCut1";
        fs::create_directories(half);
        mark(half, c.mark);
        if (c.other_file) test_support::write_file((half / "notes.txt").string(), "kept");
        put_record(game, game, half.filename().string());
        EXPECT_EQ(run(options()), swap::outcome::installed);
        if (c.removed) {
            EXPECT_EQ(siblings(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(siblings(), std::vector<std::string>{half.filename().string()});
            EXPECT_EQ(test_support::read_file((half / ".harrowmere_update_mark").string()), c.mark);
            fs::remove_all(half);
        }
    }
}

TEST_F(Helper, TheInstallationsSettingsFileIsNeverReplaced) {
    put(source / "harrowmere", program("new", marker, 0), 0755);
    put(source / "harrowmere.conf", "update_url = https://elsewhere.example\n", 0644);
    EXPECT_EQ(run(options()), swap::outcome::installed);
    EXPECT_EQ(test_support::read_file((game / "harrowmere.conf").string()), "update_url = https://example.org\n");
}

TEST_F(Helper, ANewProgramThatEndsWithAnErrorIsRolledBack) {
    put(source / "harrowmere", program("new", marker, 3), 0755);
    auto before = snapshot(game);
    EXPECT_EQ(run(options()), swap::outcome::rolled_back);
    EXPECT_EQ(snapshot(game), before);
    EXPECT_TRUE(logged("the new program failed to start (it ended with exit status 3)")) << lines.back();
    // The new program ran in the new folder, then the old one was started again.
    test_support::wait_until([&] { return marks().find("old") != std::string::npos; });
    EXPECT_EQ(marks(), "new " + game.string() + "\nold " + game.string() + "\n");
    EXPECT_EQ(siblings(), std::vector<std::string>{});
}

TEST_F(Helper, ANewProgramThatCannotBeStartedIsRolledBack) {
    put(source / "harrowmere", "not a program", 0644);
    auto before = snapshot(game);
    EXPECT_EQ(run(options()), swap::outcome::rolled_back);
    EXPECT_EQ(snapshot(game), before);
    EXPECT_TRUE(logged("cannot start " + game.string() + "/harrowmere"));
}

TEST_F(Helper, NothingIsTouchedWhileTheGameStillRuns) {
    put(source / "harrowmere", program("new", marker, 0), 0755);
    pid_t game_pid = ::fork();
    if (game_pid == 0) {
        ::sleep(120);  // ended by the test
        ::_exit(0);
    }
    auto before = snapshot(game);
    swap::options o = options();
    o.wait_pid = game_pid;
    o.wait_limit_ms = 200;
    EXPECT_EQ(run(o), swap::outcome::skipped);
    EXPECT_EQ(snapshot(game), before);
    EXPECT_TRUE(logged("the game is still running; the update is skipped"));
    ::kill(game_pid, SIGKILL);
    ::waitpid(game_pid, nullptr, 0);
}

TEST_F(Helper, ArgumentsAreCheckedBeforeAnythingHappens) {
    std::string error;
    auto o = swap::parse_arguments({"--wait-pid", "12", "--install", "/g", "--source", "/s", "--program", "harrowmere",
                                    "--work", "/w", "--log", "/l"},
                                   error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->wait_pid, 12);
    EXPECT_EQ(o->install, "/g");
    const std::vector<std::vector<std::string>> bad = {
        {"--install", "relative", "--source", "/s"},
        {"--install", "/g", "--source", "/s", "--program", "../evil"},
        {"--install", "/g", "--source", "/s", "--wait-pid", "-1"},
        {"--install", "/g", "--source", "/s", "--unknown", "x"},
        {"--install", "/g", "--source"},
    };
    for (const auto& args : bad) EXPECT_FALSE(swap::parse_arguments(args, error)) << args[0];
}

// ---- the helper program itself ----

// Runs the helper with args, its output in output; as another user (uid) when given and the tests
// run as root. That user may not reach the build folder (a build in root's own home), so it runs a
// copy of the helper in `reachable`, a folder the test has opened to it.
HelperRun run_helper(const fs::path& output, const std::vector<std::string>& args, uid_t as_user = 0,
                     const fs::path& reachable = {}) {
    std::string helper = built_helper();
    if (as_user) {
        const fs::path copy = reachable / "harrowmere_update_helper";
        fs::copy_file(helper, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        helper = copy.string();
    }
    fs::remove(output);
    return wait_helper_program(start_helper_program(args, output, as_user, helper), output);
}

TEST_F(Helper, TheProgramWaitsForTheGameThenInstalls) {
    put(source / "harrowmere", program("new", marker, 0), 0755);
    // Before the fork: the stand-in game's 400 ms may start before the parent looks at the clock.
    const auto start = std::chrono::steady_clock::now();
    pid_t game_pid = ::fork();
    if (game_pid == 0) {
        ::usleep(400000);
        ::_exit(0);
    }
    // Reap the stand-in game when it ends, as the system would once the game's parent is gone.
    std::thread reaper([game_pid] { ::waitpid(game_pid, nullptr, 0); });
    HelperRun r = run_helper(out, {"--wait-pid", std::to_string(game_pid), "--install", game.string(), "--source",
                        source.string(), "--program", "harrowmere", "--work", (dir / "work").string(), "--log",
                        (dir / "marks" / "update.log").string(), "--settle-ms", std::to_string(kSettleMs)});
    reaper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(marks(), "new " + game.string() + "\n");
    EXPECT_NE(test_support::read_file((dir / "marks" / "update.log").string()).find("the new program started"),
              std::string::npos);
}

TEST_F(Helper, AFolderThePlayerCannotWriteIsSkippedWithALoggedLine) {
    put(source / "harrowmere", program("new", marker, 0), 0755);
    // The player's account: "nobody" when the tests run as root (root writes everywhere).
    uid_t player = ::geteuid() == 0 ? 65534 : 0;
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "marks", fs::perms(0777));
    fs::permissions(dir / "work", fs::perms(0777));
    if (player == 0) fs::permissions(game.parent_path(), fs::perms(0555));
    // The account must reach the test's folder; a temporary folder inside a private one is not
    // a place to test this.
    for (fs::path p = dir.path(); player != 0 && p != p.parent_path(); p = p.parent_path())
        if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
            GTEST_SKIP() << p << " is closed to other accounts: set TMPDIR to a folder they can reach";
    fs::create_directories(dir / "bin");
    auto before = snapshot(game);
    HelperRun r = run_helper(out, {"--install", game.string(), "--source", source.string(), "--program", "harrowmere", "--log",
                        (dir / "marks" / "update.log").string(), "--settle-ms", std::to_string(kSettleMs)},
                       player, dir / "bin");
    fs::permissions(game.parent_path(), fs::perms(0755));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot write the folder " + game.parent_path().string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the update is skipped"), std::string::npos);
    EXPECT_EQ(snapshot(game), before);
    EXPECT_EQ(siblings(), std::vector<std::string>{});
    // The game the player had is started again.
    test_support::wait_until([&] { return fs::exists(marker); });
    EXPECT_EQ(marks(), "old " + game.string() + "\n");
}

// Every entry under root, except those the filter leaves out: its kind, mode and content or target.
// A FIFO is only named, never opened.
std::map<std::string, std::string> entries(const fs::path& root, const std::function<bool(const std::string&)>& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (skip(rel)) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string value = std::to_string(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode)) value = "folder " + value;
        else if (S_ISLNK(st.st_mode)) value = "link to " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode)) value = "file " + value + " " + test_support::read_file(it->path().string());
        else if (S_ISFIFO(st.st_mode)) value = "fifo " + value;
        else value = "other";
        out[rel] = value;
    }
    return out;
}

// Hostile and foreign things beside the program folder: the helper changes nothing but this
// folder's own copies, never hangs, and starts the game.
TEST_F(Helper, WhatIsBesideTheFolderIsTouchedOnlyWhenItIsThisFoldersOwn) {
    const fs::path games = game.parent_path();
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path precious = elsewhere / "precious.txt";
    const fs::path kept = elsewhere / "kept";
    const std::string record = ".harrowmere_update_record.harrowmere";
    const std::string temp = record + ".new";
    const std::string ours = ".harrowmere_update.harrowmere.Ab12Cd";
    // The record an interrupted run of this folder's helper left while it built its work folder.
    auto interrupted = [&] {
        fs::create_directories(games / ours / "sounds");
        put(games / ours / "sounds" / "half.bin", "half", 0644);
        mark(games / ours);
        put_record(game, game, ours);
    };
    auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> own;  // the names beside the folder the helper may change
        int status;                    // 0 installed, 2 skipped
        const char* started;           // the program started afterwards
    };
    const std::vector<Case> cases = {
        {"a sibling installation with an interrupted update of its own",
         [&] {
             // game2's only old copy lies in its work folder, by the name an earlier helper gave it.
             put(games / "game2" / "harrowmere", "game2 new", 0755);
             put(games / ".harrowmere_update.AbC123" / "harrowmere", "game2 old", 0755);
             put_record(games / "game2", games / ".harrowmere_update.AbC123", ".harrowmere_update.AbC123");
             put(games / ".harrowmere_update.game2.Zx98Yw" / "harrowmere", "game2 half", 0755);
             mark(games / ".harrowmere_update.game2.Zx98Yw");
         },
         {}, 0, "new"},
        {"a player's folders named with the prefix",
         [&] {
             put(games / ".harrowmere_update.backup" / "notes.txt", "mine", 0644);
             put(games / ".harrowmere_update.harrowmere.backup" / "notes.txt", "mine too", 0644);
             put(games / ".harrowmere_update.harrowmere.Qw34Er" / "notes.txt", "named like a work folder", 0644);
         },
         {}, 0, "new"},
        {"a hard link at the record's name", [&] { fs::create_hard_link(precious, games / record); }, {}, 2, "old"},
        {"a symbolic link at the record's name", [&] { fs::create_symlink(precious, games / record); }, {}, 2, "old"},
        {"a FIFO at the record's name", [&] { fifo(games / record); }, {}, 2, "old"},
        {"a hard link at the record's new name", [&] { fs::create_hard_link(precious, games / temp); }, {temp}, 0,
         "new"},
        {"a symbolic link at the record's new name", [&] { fs::create_symlink(precious, games / temp); }, {temp}, 0,
         "new"},
        {"a FIFO at the record's new name", [&] { fifo(games / temp); }, {}, 2, "old"},
        {"a hard link at the work folder's name",
         [&] {
             put_record(game, game, ours);
             fs::create_hard_link(precious, games / ours);
         },
         {record}, 0, "new"},
        {"a symbolic link at the work folder's name",
         [&] {
             put_record(game, game, ours);
             fs::create_directory_symlink(kept, games / ours);
         },
         {record}, 0, "new"},
        {"a symbolic link at the work folder's other name",
         [&] {
             interrupted();
             fs::create_directory_symlink(kept, games / (ours + ".previous"));
         },
         {record, ours}, 0, "new"},
        {"a FIFO at the work folder's name",
         [&] {
             put_record(game, game, ours);
             fifo(games / ours);
         },
         {record}, 0, "new"},
        {"a FIFO at the work folder's other name",
         [&] {
             interrupted();
             fifo(games / (ours + ".failed"));
         },
         {record, ours}, 0, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(games);
        fs::remove_all(elsewhere);
        fs::remove(marker);
        make_game();
        put(source / "harrowmere", program("new", marker, 0), 0755);
        put(precious, "the player's own", 0644);
        put(kept / "letter.txt", "kept", 0644);
        c.make();
        auto outside = [&](const std::string& rel) {
            if (rel == "harrowmere" || rel.rfind("harrowmere/", 0) == 0) return true;
            for (const std::string& own : c.own)
                if (rel == own || rel.rfind(own + "/", 0) == 0) return true;
            return false;
        };
        const auto beside = entries(games, outside);
        const auto away = entries(elsewhere, [](const std::string&) { return false; });

        HelperRun r = run_helper(out, {"--install", game.string(), "--source", source.string(), "--program", "harrowmere",
                            "--log", (dir / "marks" / "update.log").string(), "--settle-ms",
                            std::to_string(kSettleMs)});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(entries(games, outside), beside) << r.output;
        EXPECT_EQ(entries(elsewhere, [](const std::string&) { return false; }), away);
        EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(marker); }));
        EXPECT_EQ(marks(), std::string(c.started) + " " + game.string() + "\n") << r.output;
        if (c.status == 0) {
            // This folder's own leftovers are gone, and none is made.
            for (const std::string& own : c.own) EXPECT_FALSE(fs::exists(fs::symlink_status(games / own))) << own;
            EXPECT_EQ(test_support::read_file((game / "sounds" / "shared.bin").string()), "new shared sound");
        } else {
            EXPECT_EQ(test_support::read_file((game / "harrowmere").string()), program("old", marker, 0));
        }
    }
}

// Names beside the program folder, other than it.
std::vector<std::string> names_beside(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder.parent_path()))
        if (e.path() != folder) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The helper's work folder, or the old folder it swapped there, is moved away and something else
// put at its name between two steps: the helper works on the folders it made and holds, never
// on what a name leads to later. Nothing else changes, the program folder is never lost, the game
// starts once and no copy is left behind.
TEST_F(Helper, AWorkFolderReplacedBetweenTwoStepsIsNeitherWrittenNorSwappedIn) {
    const fs::path games = game.parent_path();
    const fs::path elsewhere = dir / "elsewhere";
    struct Case {
        const char* step;
        bool by_link;  // a symbolic link to a neighbour's folder; else a new folder of a neighbour's
        swap::outcome result;
        const char* started;
    };
    const std::vector<Case> cases = {
        {"made", true, swap::outcome::skipped, "old"},      {"made", false, swap::outcome::skipped, "old"},
        {"built", true, swap::outcome::skipped, "old"},     {"built", false, swap::outcome::skipped, "old"},
        {"settled", true, swap::outcome::installed, "new"}, {"settled", false, swap::outcome::installed, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.by_link ? " by a link" : " by a folder"));
        fs::remove_all(games);
        fs::remove_all(elsewhere);
        fs::remove(marker);
        lines.clear();
        SetUp();  // the game and the update's files again: the helper that used them removed them
        put(games / "other game" / "save.txt", "a neighbour's", 0644);
        put(source / "harrowmere", program("new", marker, 0), 0755);
        put(elsewhere / "kept" / "letter.txt", "kept", 0644);
        const auto old_tree = snapshot(game);
        const auto away = snapshot(elsewhere);
        const auto neighbour = snapshot(games / "other game");
        std::string work_name;
        std::map<std::string, std::string> replacement;
        swap::options o = options();
        o.at_step = [&](const std::string& step) {
            if (step != c.step) return;
            for (const std::string& name : names_beside(game))
                if (name.rfind(".harrowmere_update.harrowmere.", 0) == 0) work_name = name;
            ASSERT_FALSE(work_name.empty());
            fs::rename(games / work_name, games / "moved");
            if (c.by_link) {
                fs::create_directory_symlink(elsewhere / "kept", games / work_name);
            } else {
                put(games / work_name / "letter.txt", "a neighbour's folder", 0644);
                replacement = snapshot(games / work_name);
            }
        };

        EXPECT_EQ(run(o), c.result);
        ASSERT_FALSE(work_name.empty());
        EXPECT_TRUE(reap_children());  // every program the helper started has ended
        // The game started once: the old one when nothing was swapped, else the new one.
        EXPECT_EQ(marks(), std::string(c.started) + " " + game.string() + "\n");
        if (c.result == swap::outcome::skipped) {
            EXPECT_EQ(snapshot(game), old_tree);
            EXPECT_TRUE(logged("is no longer the one this update holds"));
            EXPECT_TRUE(logged("the update is skipped and the installed program is started"));
            EXPECT_FALSE(logged("the new program folder is in place"));
        } else {
            EXPECT_EQ(test_support::read_file((game / "sounds" / "shared.bin").string()), "new shared sound");
            EXPECT_EQ(test_support::read_file((game / "buffers.log").string()), "what the player kept");
            EXPECT_TRUE(logged("the new program started"));
        }
        // Nothing but the helper's own copies changed: the neighbours, the link's target and what
        // was put at the work folder's name are as they were.
        EXPECT_EQ(snapshot(elsewhere), away);
        EXPECT_EQ(snapshot(games / "other game"), neighbour);
        if (c.by_link) {
            EXPECT_EQ(fs::read_symlink(games / work_name), elsewhere / "kept");
        } else {
            EXPECT_EQ(snapshot(games / work_name), replacement);
        }
        // The copy the helper made (or the old folder it moved aside) is emptied, and no record
        // is left: nothing else lies beside the folder.
        EXPECT_EQ(snapshot(games / "moved"), (std::map<std::string, std::string>{}));
        EXPECT_EQ(names_beside(game), (std::vector<std::string>{work_name, "moved", "other game"}));
    }
}

// A record that names a player's folder by its device and inode (planted, or left by something
// else): the player's folder is never swapped in nor removed, and the program folder stays.
TEST_F(Helper, ARecordNamingAPlayersFolderNeverSwapsItIn) {
    const fs::path games = game.parent_path();
    const std::string record = ".harrowmere_update_record.harrowmere";
    struct Case {
        const char* name;
        const char* players;     // where the player's folder lies
        const char* recorded;    // the work folder the record names
        bool names_the_player;   // the recorded identity is the player's folder's; else the program folder's
        swap::outcome result;
        const char* started;
    };
    const std::vector<Case> cases = {
        {"the player's folder at the work folder's name", ".harrowmere_update.harrowmere.Pl4yer",
         ".harrowmere_update.harrowmere.Pl4yer", true, swap::outcome::skipped, "old"},
        {"the player's folder at its own name", "saves", ".harrowmere_update.harrowmere.Ab12Cd", true,
         swap::outcome::skipped, "old"},
        {"the program folder recorded, the player's folder at the work folder's name",
         ".harrowmere_update.harrowmere.Pl4yer", ".harrowmere_update.harrowmere.Pl4yer", false,
         swap::outcome::installed, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(games);
        fs::remove(marker);
        lines.clear();
        SetUp();
        put(source / "harrowmere", program("new", marker, 0), 0755);
        const fs::path players = games / c.players;
        put(players / "harrowmere", "the player's own program", 0755);
        put(players / "save.txt", "the player's game", 0644);
        put_record(game, c.names_the_player ? players : game, c.recorded);
        const auto old_tree = snapshot(game);
        const auto player_tree = snapshot(players);

        EXPECT_EQ(run(options()), c.result);
        EXPECT_TRUE(reap_children());
        EXPECT_EQ(marks(), std::string(c.started) + " " + game.string() + "\n");
        EXPECT_EQ(snapshot(players), player_tree);
        if (c.result == swap::outcome::skipped) {
            EXPECT_EQ(snapshot(game), old_tree);
            EXPECT_TRUE(logged("nothing it names is touched"));
            // The record stays for the player to see; nothing else is made.
            std::vector<std::string> expected = {record, c.players};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names_beside(game), expected);
        } else {
            EXPECT_EQ(test_support::read_file((game / "sounds" / "shared.bin").string()), "new shared sound");
            EXPECT_EQ(names_beside(game), (std::vector<std::string>{c.players}));
        }
    }
}

// Two helpers started at once for one folder, five times over: one updates it, the other leaves
// it alone; the game starts once, nothing of the neighbours changes and no copy is left.
TEST_F(Helper, TwoHelpersAtOnceUpdateTheFolderOnceAndStartTheGameOnce) {
    const fs::path games = game.parent_path();
    AdoptOrphans adopt;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(games);
        fs::remove_all(dir / "work");
        fs::remove(marker);
        SetUp();  // the game and the update's files again: the helper that used them removed them
        put(source / "harrowmere", program("new", marker, 0), 0755);
        put(games / "other game" / "save.txt", "a neighbour's", 0644);
        const auto neighbour = snapshot(games / "other game");
        // The game both helpers wait for: they are both at work before it ends.
        pid_t game_pid = ::fork();
        if (game_pid == 0) {
            ::pause();
            ::_exit(0);
        }
        std::vector<std::string> args = {"--wait-pid", std::to_string(game_pid), "--install", game.string(),
                                         "--source", source.string(), "--program", "harrowmere", "--work",
                                         (dir / "work").string(), "--settle-ms", std::to_string(kSettleMs)};
        const fs::path out1 = dir / "marks" / "one.out", out2 = dir / "marks" / "two.out";
        fs::remove(out1);
        fs::remove(out2);
        const pid_t one = start_helper_program(args, out1), two = start_helper_program(args, out2);
        auto both_at_work = [&] {
            const std::string all = (fs::exists(out1) ? test_support::read_file(out1.string()) : "") +
                                    (fs::exists(out2) ? test_support::read_file(out2.string()) : "");
            return all.find("waiting for the game") != std::string::npos &&
                   all.find("another update helper is at work") != std::string::npos;
        };
        EXPECT_TRUE(test_support::wait_until(both_at_work));
        ::kill(game_pid, SIGKILL);
        ::waitpid(game_pid, nullptr, 0);
        const HelperRun r1 = wait_helper_program(one, out1), r2 = wait_helper_program(two, out2);
        EXPECT_TRUE(reap_children());
        std::vector<int> statuses = {r1.status, r2.status};
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{0, 2})) << r1.output << r2.output;
        EXPECT_EQ(marks(), "new " + game.string() + "\n") << r1.output << r2.output;
        EXPECT_EQ(test_support::read_file((game / "sounds" / "shared.bin").string()), "new shared sound");
        EXPECT_EQ(snapshot(games / "other game"), neighbour);
        EXPECT_EQ(names_beside(game), std::vector<std::string>{"other game"}) << r1.output << r2.output;
        EXPECT_FALSE(fs::exists(dir / "work"));
    }
}

}  // namespace
}  // namespace update_test
