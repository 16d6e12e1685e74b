// Looks at sound files kept across batches while their folders are watched, and looked at once
// per batch where they cannot be.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sound_pool/file_look.h"
#include "support/temp_dir.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Makes missing parent folders first. The stream is a temporary, closed at the end of its
// statement, so the bytes are in the file when this returns. An existing file is emptied and
// filled again, not replaced.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// One packet's look.
sound_pool::file_look batch_look(const std::string& path) {
    // The batch ends on return, so two calls in a row are two packets and the second has to notice
    // what changed in between.
    sound_pool::look_batch batch;
    return sound_pool::look_at(path);
}

// Compares the nanoseconds as well: changes in these tests often fall within one second.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The look agrees with what the disk says now.
::testing::AssertionResult agrees_with_disk(const sound_pool::file_look& l, const std::string& path) {
    // stat follows links, so a link is judged by its target, and anything but a regular file
    // counts as absent.
    struct stat st {};
    const bool there = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (l.exists != there) return ::testing::AssertionFailure() << path << ": exists " << l.exists << ", disk " << there;
    if (!there) return ::testing::AssertionSuccess();
    // The inode shows a file put in another's place. The change time shows what size and
    // modification time can hide, such as new permissions or a modification time set back.
    if (l.st.st_ino != st.st_ino || l.st.st_size != st.st_size || !same_time(l.st.st_mtim, st.st_mtim) ||
        !same_time(l.st.st_ctim, st.st_ctim))
        return ::testing::AssertionFailure() << path << ": an older look (size " << l.st.st_size << ", disk "
                                             << st.st_size << ")";
    return ::testing::AssertionSuccess();
}

// Tests how long an answer from look_at may be kept. Each test enters a fresh game folder, looks
// in packets through batch_look, and reads the count of disk_looks to tell a kept answer from a
// new look. agrees_with_disk is the measure of truth: saving looks is only right while the answers
// match the disk.
class FileLook : public ::testing::Test {
protected:
    TempDir root;
    fs::path old_cwd = fs::current_path();
    // The limit is shared by the whole process; one test lowers it, so the former value is put
    // back in TearDown.
    size_t old_limit = sound_pool::folder_watch_limit;

    void TearDown() override {
        fs::current_path(old_cwd);
        sound_pool::folder_watch_limit = old_limit;
    }
    // A fresh game folder as the working folder.
    fs::path enter(const std::string& name) {
        const fs::path game = root / name;
        fs::create_directories(game / "sounds");
        // The tests name files as "sounds/a.bin", which is resolved from this folder.
        fs::current_path(game);
        return game;
    }
    // Disk looks taken by one packet's look at path.
    size_t looks_for(const std::string& path) {
        // The counter only has a meaning as a difference. 0 means that the answer was kept from an
        // earlier packet, and 1 that the disk was asked for this path.
        const size_t before = sound_pool::disk_looks();
        batch_look(path);
        return sound_pool::disk_looks() - before;
    }
};

// One row of the table: before sets the folder up, a first packet looks, change is made, and the
// next packet has to see it.
struct change_case {
    const char* what;
    std::string path;                           // the file looked at
    std::function<void(const fs::path&)> before;  // the game folder as the first look finds it
    std::function<void(const fs::path&)> change;  // made between two packets
    bool watched;                               // kept across packets without a look
};

TEST_F(FileLook, EveryChangeBetweenPacketsIsSeenByTheNextOne) {
    const std::vector<change_case> cases = {
        {"removed", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) { fs::remove(g / "sounds/a.bin"); }, true},
        {"replaced by a rename", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) {
             // The new file is written under another name and then moved over the old one, so
             // a.bin changes without being written to.
             write(g / "sounds/a.tmp", "another one");
             fs::rename(g / "sounds/a.tmp", g / "sounds/a.bin");
         },
         true},
        {"grown in place", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) { std::ofstream(g / "sounds/a.bin", std::ios::binary | std::ios::app) << "more"; }, true},
        {"rewritten in place, same size", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) {
             // File times move in steps. The size and the inode stay the same here, so without the
             // pause the rewrite could fall into the same step and leave nothing for a look to
             // see.
             std::this_thread::sleep_for(std::chrono::milliseconds(15));
             // Opened for reading and writing, the file is not emptied: "two" goes over "one" in
             // place, three bytes over three.
             std::fstream f(g / "sounds/a.bin", std::ios::binary | std::ios::in | std::ios::out);
             f << "two";
         },
         true},
        {"modification time set back", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) {
             const auto p = g / "sounds/a.bin";
             // Size and inode stay, and the modification time goes back, not forward: a test for
             // newer times would miss it.
             fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(5));
         },
         true},
        {"made unreadable", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) { fs::permissions(g / "sounds/a.bin", fs::perms::none); }, true},
        {"created", "sounds/a.bin", [](const fs::path&) {}, [](const fs::path& g) { write(g / "sounds/a.bin", "new"); },
         true},
        {"created with its folder", "sounds/new/deeper/a.bin", [](const fs::path&) {},
         [](const fs::path& g) { write(g / "sounds/new/deeper/a.bin", "new"); }, true},
        {"folder renamed", "sounds/a.bin", [](const fs::path& g) { write(g / "sounds/a.bin", "one"); },
         [](const fs::path& g) { fs::rename(g / "sounds", g / "old sounds"); }, true},
        {"folder renamed and another put in its place", "sounds/w/a.bin",
         [](const fs::path& g) { write(g / "sounds/w/a.bin", "one"); },
         [](const fs::path& g) {
             // The path reads the same afterwards but leads through new folders to another file.
             // Something still following the renamed folder would see no change in it.
             fs::rename(g / "sounds", g / "old sounds");
             write(g / "sounds/w/a.bin", "the other one");
         },
         true},
        {"inner folder renamed", "sounds/weapons/shot.bin",
         [](const fs::path& g) { write(g / "sounds/weapons/shot.bin", "bang"); },
         [](const fs::path& g) { fs::rename(g / "sounds/weapons", g / "sounds/arms"); }, true},
        {"folder removed", "sounds/weapons/shot.bin", [](const fs::path& g) { write(g / "sounds/weapons/shot.bin", "bang"); },
         [](const fs::path& g) { fs::remove_all(g / "sounds"); }, true},
        {"folder made unreadable", "sounds/weapons/shot.bin",
         [](const fs::path& g) { write(g / "sounds/weapons/shot.bin", "bang"); },
         [](const fs::path& g) { fs::permissions(g / "sounds/weapons", fs::perms::none); }, true},
        {"a link's target rewritten", "sounds/a.bin",
         [](const fs::path& g) {
             // The write happens in elsewhere, and nothing in the sounds folder changes. Such a
             // file is not kept across packets, hence false at the end of the row: each packet
             // takes its own look.
             write(g / "elsewhere/a.bin", "one");
             fs::create_symlink(g / "elsewhere/a.bin", g / "sounds/a.bin");
         },
         [](const fs::path& g) { write(g / "elsewhere/a.bin", "the other one"); }, false},
        {"folder linked from elsewhere", "sounds/linked/a.bin",
         [](const fs::path& g) {
             // Here the folder is the link, and the file is again changed from outside the game's
             // sounds folder.
             write(g / "elsewhere/a.bin", "one");
             fs::create_directory_symlink(g / "elsewhere", g / "sounds/linked");
         },
         [](const fs::path& g) { write(g / "elsewhere/a.bin", "the other one"); }, false},
        {"written through another name", "sounds/a.bin",
         [](const fs::path& g) {
             // Two names for one file. The change goes through the name in elsewhere, so the
             // sounds folder shows no sign of it, and the file is looked at in each packet.
             write(g / "sounds/a.bin", "one");
             fs::create_directories(g / "elsewhere");
             fs::create_hard_link(g / "sounds/a.bin", g / "elsewhere/a.bin");
         },
         [](const fs::path& g) { std::ofstream(g / "elsewhere/a.bin", std::ios::binary | std::ios::app) << "more"; },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder's permissions do not bind root: nothing changes for it there.
        if (::geteuid() == 0 && std::string(c.what) == "folder made unreadable") continue;
        // Each case has a folder of its own, so nothing left or watched from one row can answer
        // for the next.
        const fs::path game = enter("case" + std::to_string(n++));
        c.before(game);
        const auto first = batch_look(c.path);
        EXPECT_TRUE(agrees_with_disk(first, c.path));
        // Unchanged, the next packet asks the disk again only where nothing watches the file.
        EXPECT_EQ(looks_for(c.path), c.watched ? 0u : 1u);
        c.change(game);
        const auto after = batch_look(c.path);
        EXPECT_TRUE(agrees_with_disk(after, c.path));
        // Checks the row itself: if the change left existence, inode, size and times as they were,
        // an old answer would agree with the disk too and the row would prove nothing.
        const bool unchanged = first.exists == after.exists &&
                               (!first.exists || (first.st.st_ino == after.st.st_ino && first.st.st_size == after.st.st_size &&
                                                  same_time(first.st.st_mtim, after.st.st_mtim) &&
                                                  same_time(first.st.st_ctim, after.st.st_ctim)));
        EXPECT_FALSE(unchanged) << "the change is one a look can see";
        // Watched again after the change.
        EXPECT_EQ(looks_for(c.path), c.watched ? 0u : 1u);
        EXPECT_TRUE(agrees_with_disk(batch_look(c.path), c.path));
        // Leaves the folder and gives the owner's permissions back, so that it can be cleaned up.
        // Most rows do not have both paths; the error code lets those calls fail quietly.
        fs::current_path(root.path());
        std::error_code ec;
        fs::permissions(game / "sounds/weapons", fs::perms::owner_all, ec);
        fs::permissions(game / "sounds/a.bin", fs::perms::owner_all, ec);
    }
}

TEST_F(FileLook, APacketSeesAChangeMadeJustBeforeIt) {
    const fs::path game = enter("game");
    write(game / "sounds/a.bin", "one");
    ASSERT_TRUE(batch_look("sounds/a.bin").exists);
    // Change after change, each followed by a packet at once: no packet sees an older file.
    for (int i = 0; i < 200; ++i) {
        // Even rounds remove the file and odd ones write i bytes: gone, 1, gone, 3, and so on. No
        // size comes twice, so an older answer would show.
        if (i % 2) write(game / "sounds/a.bin", std::string(size_t(i), 'x'));
        else fs::remove(game / "sounds/a.bin");
        ASSERT_TRUE(agrees_with_disk(batch_look("sounds/a.bin"), "sounds/a.bin")) << i;
    }
}

TEST_F(FileLook, AChangeFromAnotherThreadOrProcessIsSeenByTheNextPacket) {
    const fs::path game = enter("game");
    write(game / "sounds/a.bin", "one");
    ASSERT_TRUE(batch_look("sounds/a.bin").exists);
    for (int i = 0; i < 20; ++i) {
        const bool remove = i % 2 == 0;
        // Of every four rounds, 0 and 1 remove and write from a thread, and 2 and 3 do the same
        // from a child process. A removal therefore finds the file that the round before it wrote.
        if (i % 4 < 2) {
            // Joined at once, so the change is complete before the look below.
            std::thread([&] {
                if (remove) fs::remove(game / "sounds/a.bin");
                else write(game / "sounds/a.bin", std::string(size_t(i + 1), 'x'));
            }).join();
        } else {
            // The child inherits the working folder, so it can use the same relative name.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Only system calls between fork and exit.
                if (remove) ::_exit(::unlink("sounds/a.bin") == 0 ? 0 : 1);
                const int f = ::open("sounds/a.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // Writes i + 1 bytes, at most 20 in the last round. Every outcome goes into the
                // exit status, because the child must not use the test's own assertions.
                const bool ok = f >= 0 && ::write(f, "yyyyyyyyyyyyyyyyyyyyyyyy", size_t(i + 1)) == i + 1;
                ::_exit(ok && ::close(f) == 0 ? 0 : 1);
            }
            int status = 0;
            // Waiting puts the child's change before the look. A failed step in the child ends the
            // test here and is not taken for a missed change.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_TRUE(agrees_with_disk(batch_look("sounds/a.bin"), "sounds/a.bin")) << i;
        EXPECT_EQ(looks_for("sounds/a.bin"), 0u) << "watched again after the change";
    }
}

TEST_F(FileLook, ManyFilesOfOneFolderCostNoLookOncePacketsRepeat) {
    enter("game");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("sounds/step" + std::to_string(i) + ".bin");
        write(names.back(), "step");
    }
    // A name without a file is looked at too: its absence has to be kept like any other answer.
    names.push_back("sounds/never.bin");
    auto packet = [&] {
        const size_t before = sound_pool::disk_looks();
        sound_pool::look_batch batch;
        for (const auto& n : names) EXPECT_EQ(sound_pool::look_at(n).exists, n != "sounds/never.bin");
        return sound_pool::disk_looks() - before;
    };
    // 41 looks for 40 files and the missing one. The second packet takes none, although it asks
    // for all of them again.
    EXPECT_EQ(packet(), names.size());
    EXPECT_EQ(packet(), 0u);
    fs::remove("sounds/step7.bin");
    const size_t before = sound_pool::disk_looks();
    {
        sound_pool::look_batch batch;
        EXPECT_FALSE(sound_pool::look_at("sounds/step7.bin").exists);
        EXPECT_TRUE(sound_pool::look_at("sounds/step8.bin").exists);
    }
    // Both files lie in the folder that changed, yet step8 needs no new look: a change counts
    // against the name it happened to and not against the whole folder.
    EXPECT_EQ(sound_pool::disk_looks() - before, 1u) << "only the removed file is looked at again";
}

TEST_F(FileLook, AnotherWorkingFolderNamesOtherFiles) {
    const fs::path a = enter("a"), b = enter("b");
    write(a / "sounds/x.bin", "short");
    write(b / "sounds/x.bin", "a longer one");
    for (int i = 0; i < 4; ++i) {
        // Goes a, b, a, b with the same relative path, so an answer kept by its text alone would
        // give the wrong size: 5 bytes in a, 12 in b.
        fs::current_path(i % 2 ? b : a);
        const auto l = batch_look("sounds/x.bin");
        ASSERT_TRUE(l.exists);
        EXPECT_EQ(l.st.st_size, i % 2 ? 12 : 5);
    }
    fs::current_path(a);
    fs::remove(a / "sounds/x.bin");
    // The file in b still exists, so its answer must not be used for the one just removed from a.
    EXPECT_FALSE(batch_look("sounds/x.bin").exists);
}

TEST_F(FileLook, EveryWayOfChangingTheWorkingFolderIsSeenByTheNextPacket) {
    // Counted as they are made here, so packets need not ask the system for the folder.
    EXPECT_TRUE(sound_pool::working_folder_changes_counted());
    const fs::path a = enter("a"), b = enter("b");
    write(a / "sounds/x.bin", "short");
    write(b / "sounds/x.bin", "a longer one");
    // Open folders for fchdir, which changes the working folder without naming any path.
    const int a_fd = ::open(a.c_str(), O_RDONLY | O_DIRECTORY);
    const int b_fd = ::open(b.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(a_fd, 0);
    ASSERT_GE(b_fd, 0);
    // Each entry moves to b when given true, else to a. The last one relies on the working folder
    // belonging to the whole process, so a thread's chdir moves this one too.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> ways = {
        {"std::filesystem", [&](bool to_b) { fs::current_path(to_b ? b : a); }},
        {"chdir", [&](bool to_b) { ASSERT_EQ(::chdir((to_b ? b : a).c_str()), 0); }},
        {"fchdir", [&](bool to_b) { ASSERT_EQ(::fchdir(to_b ? b_fd : a_fd), 0); }},
        {"chdir from another thread", [&](bool to_b) { std::thread([&] { (void)::chdir((to_b ? b : a).c_str()); }).join(); }},
    };
    for (const auto& [how, go] : ways) {
        SCOPED_TRACE(how);
        for (int i = 0; i < 4; ++i) {
            go(i % 2 == 1);
            const auto l = batch_look("sounds/x.bin");
            ASSERT_TRUE(l.exists);
            EXPECT_EQ(l.st.st_size, i % 2 ? 12 : 5);
            // A second packet without a move in between takes no look, so a change of folder does
            // not end the watching.
            EXPECT_EQ(looks_for("sounds/x.bin"), 0u) << "watched while the folder stays";
        }
    }
    EXPECT_NE(::chdir((a / "no such folder").c_str()), 0) << "a failed change fails as it did";
    // Read straight after the failed call: errno must still hold the system's own reason, whatever
    // the counting of changes does around chdir.
    EXPECT_EQ(errno, ENOENT);
    ::close(a_fd);
    ::close(b_fd);
}

TEST_F(FileLook, WithoutWatchesEachPacketLooksOnceAsBefore) {
    // No folder at all, then the working folder only: the sounds folder stays unwatched.
    for (size_t limit : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(limit);
        // Set before the new folder is entered and looked at, so that its watches already fall
        // under the limit.
        sound_pool::folder_watch_limit = limit;
        const fs::path game = enter("limit" + std::to_string(limit));
        write(game / "sounds/a.bin", "one");
        EXPECT_TRUE(batch_look("sounds/a.bin").exists);
        // Nothing has changed since the look above, yet the disk is asked again, since nothing
        // could have told of a change.
        EXPECT_EQ(looks_for("sounds/a.bin"), 1u);
        // The packet's first look holds while the packet lasts less than the age limit: a round
        // that a busy machine stretched beyond it is run again.
        bool shown = false;
        for (int round = 0; round < 100 && !shown; ++round) {
            // The round removes the file further down, so each try begins by writing it again.
            write(game / "sounds/a.bin", "one");
            sound_pool::look_batch batch;
            const auto t0 = std::chrono::steady_clock::now();
            const size_t before = sound_pool::disk_looks();
            const bool first = sound_pool::look_at("sounds/a.bin").exists;
            fs::remove(game / "sounds/a.bin");
            const bool held = sound_pool::look_at("sounds/a.bin").exists;
            // Counted over both looks: the second was answered without the disk, which is why it
            // still says that the file exists.
            const size_t looks = sound_pool::disk_looks() - before;
            if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(20)) continue;
            shown = true;
            EXPECT_TRUE(first);
            EXPECT_TRUE(held) << "the packet's first look holds";
            EXPECT_EQ(looks, 1u);
        }
        EXPECT_TRUE(shown) << "no round ran within 20 ms";
        // The round's batch has ended, so this is a new packet, and it finds the file removed.
        EXPECT_FALSE(batch_look("sounds/a.bin").exists);
        write(game / "sounds/a.bin", "two, longer");
        const auto l = batch_look("sounds/a.bin");
        EXPECT_TRUE(agrees_with_disk(l, "sounds/a.bin"));
    }
}

// An answer holds for a packet that lasts less than the looks' age limit (50 ms of real time).
// A busy machine can stretch a round of the steps below beyond it: such a round shows nothing
// and is run again.
TEST_F(FileLook, AWatchedAnswerHoldsWithinAPacketAndIsRenewedWhenItLasts) {
    const fs::path game = enter("game");
    bool shown = false;
    for (int round = 0; round < 100 && !shown; ++round) {
        write(game / "sounds/a.bin", "one");
        const auto t0 = std::chrono::steady_clock::now();
        // A packet of its own before the batch, so that the batch's first answer can come from the
        // watch. The removal is then something the watch can report, and the packet must still
        // keep to its first answer.
        const bool watched = batch_look("sounds/a.bin").exists;  // watched from here on
        sound_pool::look_batch batch;
        const bool first = sound_pool::look_at("sounds/a.bin").exists;
        fs::remove(game / "sounds/a.bin");
        const bool held = sound_pool::look_at("sounds/a.bin").exists;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(20)) continue;
        shown = true;
        EXPECT_TRUE(watched);
        EXPECT_TRUE(first);
        EXPECT_TRUE(held) << "one answer for the whole packet";
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        // The same batch is still open; only its answers have passed the age limit. The following
        // test of existence goes by the disk again.
        EXPECT_FALSE(sound_pool::look_at("sounds/a.bin").exists) << "a packet that waited sees the change";
    }
    EXPECT_TRUE(shown) << "no round ran within 20 ms";
}

}  // namespace
