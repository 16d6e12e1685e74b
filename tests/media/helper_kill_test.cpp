// The update helper killed part way, then run again: whatever point it was killed at, the player
// keeps a program that starts, the old one or the new one, and a new one that fails to start
// never stands without the old one beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "helper_program.h"
#include "platform/program_swap.h"
#include "update_fixture.h"

namespace update_test {
namespace {

namespace swap = platform::program_swap;
using clk = std::chrono::steady_clock;

// A program that notes its name and folder, then waits until the test lets it go (or is over)
// and ends with status: the helper that started it is in its settle time for as long as the
// program waits.
std::string waiting_program(const std::string& name, const fs::path& marks, int status) {
    return "#!/bin/sh\necho \"" + name + " $(pwd)\" >> '" + (marks / "started.txt").string() + "'\nwhile [ ! -e '" +
           (marks / "go").string() + "' ] && [ -d '" + marks.string() + "' ]; do sleep 0.02; done\nexit " +
           std::to_string(status) + "\n";
}

// Waits (for at most a minute) until pred holds.
template <class Pred>
bool eventually(Pred pred) {
    const auto end = clk::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (clk::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class InterruptedHelper : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path game = dir / "games" / "harrowmere";
    fs::path source = dir / "work" / "harrowmere_update_files" / "harrowmere.dist";
    fs::path marks = dir / "marks";
    std::map<std::string, std::string> old_tree;
    std::vector<pid_t> helpers;

    void TearDown() override {
        // Lets every program that a killed helper started end.
        fs::create_directories(marks);
        test_support::write_file((marks / "go").string(), "");
        for (pid_t pid : helpers) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    static void put(const fs::path& p, const std::string& data, unsigned mode) {
        fs::create_directories(p.parent_path());
        test_support::write_file(p.string(), data);
        fs::permissions(p, fs::perms(mode));
    }

    // A fresh installation and a package whose program ends with new_status once let go.
    void make_folders(int new_status) {
        fs::remove_all(dir / "games");
        fs::remove_all(dir / "work");
        fs::remove_all(marks);
        fs::create_directories(marks);
        put(game / "harrowmere", "#!/bin/sh\necho \"old $(pwd)\" >> '" + (marks / "started.txt").string() + "'\n",
            0755);
        put(game / "harrowmere.conf", "update_url = https://example.org\n", 0600);
        put(game / "sounds" / "shared.bin", "old shared sound", 0644);
        put(game / "sounds" / "old_only.bin", "old only", 0644);
        put(source / "harrowmere", waiting_program("new", marks, new_status), 0755);
        put(source / "sounds" / "shared.bin", "new shared sound", 0644);
        old_tree = snapshot(game);
    }

    std::vector<std::string> helper_args() const {
        return {"--install", game.string(), "--source", source.string(), "--program", "harrowmere", "--work",
                (dir / "work").string(), "--log", (marks / "update.log").string(), "--settle-ms", "60000"};
    }

    // Starts the helper program; its output goes to the log's neighbour.
    pid_t start_helper() {
        const pid_t pid = start_helper_program(helper_args(), marks / "helper.err");
        helpers.push_back(pid);
        return pid;
    }
    void kill_helper(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        helpers.erase(std::find(helpers.begin(), helpers.end(), pid));
    }

    std::string log() {
        return fs::exists(marks / "update.log") ? test_support::read_file((marks / "update.log").string()) : "";
    }
    std::string started() {
        return fs::exists(marks / "started.txt") ? test_support::read_file((marks / "started.txt").string()) : "";
    }

    // The folders beside the installation.
    std::vector<fs::path> beside() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(game.parent_path()))
            if (e.path() != game) out.push_back(e.path());
        return out;
    }
    bool old_beside() {
        for (const auto& p : beside())
            if (fs::is_directory(p) && snapshot(p) == old_tree) return true;
        return false;
    }
    std::string program_in_place() {
        if (!fs::exists(game / "harrowmere")) return "none";
        const std::string text = test_support::read_file((game / "harrowmere").string());
        return text.find("echo \"old") != std::string::npos ? "old" : "new";
    }

    // The run after the kill, with the same package (the game downloads it again): the new
    // program ends at once with its status.
    swap::outcome run_again() {
        test_support::write_file((marks / "go").string(), "");
        std::string error;
        auto o = swap::parse_arguments(helper_args(), error);
        EXPECT_TRUE(o) << error;
        std::vector<std::string> lines;
        const auto result = swap::run(*o, [&lines](const std::string& l) { lines.push_back(l); });
        later_log.clear();
        for (const auto& l : lines) later_log += l + "\n";
        return result;
    }
    std::string later_log;
};

TEST_F(InterruptedHelper, KilledAtAnyPointALaterRunLeavesAProgramThatStarts) {
    enum class point { waiting, started, settling, ending };
    struct Case {
        const char* name;
        point at;
        int new_status;  // 0: the new program starts well; 3: it fails to start
    };
    const std::vector<Case> cases = {
        {"before anything", point::waiting, 3},
        {"as the new program starts", point::started, 3},
        {"well into the settle time", point::settling, 3},
        {"as the new program fails", point::ending, 3},
        {"as a good new program starts", point::started, 0},
        {"well into a good program's settle time", point::settling, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_folders(c.new_status);
        const pid_t pid = start_helper();
        switch (c.at) {
            case point::waiting:
                ASSERT_TRUE(eventually([&] { return log().find("waiting for the game") != std::string::npos; }));
                break;
            case point::started:
                ASSERT_TRUE(eventually([&] { return started().find("new ") != std::string::npos; }));
                break;
            case point::settling:
                ASSERT_TRUE(eventually([&] { return started().find("new ") != std::string::npos; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                break;
            case point::ending:
                ASSERT_TRUE(eventually([&] { return started().find("new ") != std::string::npos; }));
                test_support::write_file((marks / "go").string(), "");
                break;
        }
        kill_helper(pid);

        // Right after the kill: a new program in place always has the old folder beside it.
        const std::string after_kill = program_in_place();
        ASSERT_NE(after_kill, "none");
        if (after_kill == "new") {
            EXPECT_TRUE(old_beside()) << log();
        }

        const swap::outcome later = run_again();
        if (c.new_status == 0) {
            EXPECT_EQ(later, swap::outcome::installed) << later_log;
            EXPECT_EQ(program_in_place(), "new");
            EXPECT_EQ(test_support::read_file((game / "sounds" / "shared.bin").string()), "new shared sound");
        } else {
            EXPECT_EQ(later, swap::outcome::rolled_back) << later_log;
            EXPECT_EQ(snapshot(game), old_tree) << later_log;
        }
        EXPECT_EQ(beside(), std::vector<fs::path>{}) << later_log;
        fs::remove(marks / "go");
    }
}

// Killed in the settle time of a swap made by two renames, while it put the old folder back:
// no folder at the installation's name at all. The next run finds the old one by its record.
TEST_F(InterruptedHelper, AnInstallationMovedAsideIsFoundAndPutBack) {
    make_folders(3);
    const pid_t pid = start_helper();
    ASSERT_TRUE(eventually([&] { return started().find("new ") != std::string::npos; }));
    kill_helper(pid);
    ASSERT_EQ(program_in_place(), "new");
    const auto left = beside();
    ASSERT_EQ(left.size(), 2u);  // the old folder, and the record
    fs::path old_folder;
    for (const auto& p : left)
        if (fs::is_directory(p)) old_folder = p;
    ASSERT_FALSE(old_folder.empty());
    fs::rename(game, old_folder.string() + ".failed");

    EXPECT_EQ(run_again(), swap::outcome::rolled_back) << later_log;
    EXPECT_NE(later_log.find("the old program folder is put back"), std::string::npos) << later_log;
    EXPECT_EQ(snapshot(game), old_tree);
    EXPECT_EQ(beside(), std::vector<fs::path>{});
}

// A record that cannot be read: nothing beside the folder is removed, since the old folder may
// be among it; the installed program is started and the update waits.
TEST_F(InterruptedHelper, ARecordThatCannotBeReadLeavesEverythingBesideTheFolder) {
    make_folders(3);
    const pid_t pid = start_helper();
    ASSERT_TRUE(eventually([&] { return started().find("new ") != std::string::npos; }));
    kill_helper(pid);
    ASSERT_TRUE(old_beside());
    fs::path record;
    for (const auto& p : beside())
        if (!fs::is_directory(p)) record = p;
    ASSERT_FALSE(record.empty());
    test_support::write_file(record.string(), "harrowmere update record 1\nnot a number\n");
    const auto before = beside();

    EXPECT_EQ(run_again(), swap::outcome::skipped) << later_log;
    EXPECT_NE(later_log.find("cannot be read"), std::string::npos) << later_log;
    EXPECT_EQ(beside(), before);
    EXPECT_TRUE(old_beside());
}

}  // namespace
}  // namespace update_test
