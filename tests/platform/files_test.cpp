// Listing a folder, reading files that are not regular files, replacing a file after a write
// that was killed, and renaming without replacing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the whole file as one string, in binary mode so no byte is altered. A file that can't be
// opened gives "" instead of an error, so comparing with a non-empty text also proves that the
// file exists.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted, because a folder's entries come in whatever order the file system keeps them. Hidden
// names are included, which the temporary-file tests depend on.
std::vector<std::string> names_in(const fs::path& folder) {
    auto names = platform::files::list_folder(folder.string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListFolder, GivesEveryNameButTheDotEntriesAndFailsForAMissingFolder) {
    test_support::TempDir dir;
    std::ofstream(dir / "Nederlands.txt") << "a=b\n";
    std::ofstream(dir / ".hidden") << "";
    std::filesystem::create_directories(dir / "sub");
    auto names = platform::files::list_folder(dir.str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Nederlands.txt", "sub"}));
    EXPECT_TRUE(platform::files::list_folder((dir / "sub").string()).empty());
    // A missing folder and a path that names a regular file both throw, while the existing but
    // empty "sub" gives an empty list. A caller can thus tell "nothing in it" from "could not
    // look".
    EXPECT_THROW(platform::files::list_folder((dir / "missing").string()), platform::files::io_error);
    EXPECT_THROW(platform::files::list_folder((dir / "Nederlands.txt").string()), platform::files::io_error);
}

TEST(ReadAll, WhatIsNoRegularFileIsRefusedAtOnce) {
    test_support::TempDir dir;
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does here. The links cover two other traps: /dev/zero never reaches its end, and /dev/null
    // reads as an empty file, so it could pass for a valid one.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zeros");
    fs::create_symlink("/dev/null", dir / "nothing");
    fs::create_directories(dir / "folder");
    for (const char* name : {"fifo", "zeros", "nothing", "folder"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        // Run aside: a read that waited on the FIFO would never return by itself.
        auto read = std::async(std::launch::async, [path] {
            try {
                platform::files::read_all(path, 1 << 20);
                return std::string("read");
            } catch (const platform::files::io_error& e) {
                return std::string(e.what());
            }
        });
        // The future of std::async waits for its thread when destroyed, so failing right away
        // would hang the test on a stuck read. Opening the FIFO's write end and closing it again
        // releases the reader with an end of file; O_NONBLOCK keeps this open from waiting too.
        if (read.wait_for(60s) != std::future_status::ready) {
            // Let the waiting read go before failing.
            const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            FAIL() << "the read waited";
        }
        const std::string outcome = read.get();
        // rfind with position 0 matches only at the start, so the message must begin with this
        // prefix and the path. A read that succeeded returns "read" and fails here as well.
        EXPECT_EQ(outcome.rfind("cannot read " + path + ": ", 0), 0u) << outcome;
    }
}

TEST(AtomicWrite, TheTemporaryFileOfAKilledWriteIsRemovedByTheNextWrite) {
    test_support::TempDir dir;
    const fs::path target = dir / "settings.dat";
    // A write killed half-way: a child process may write no more than 64 KiB to a file, so the
    // system kills it (SIGXFSZ) in the middle of writing its temporary file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limits are set in the child only, so the test program keeps its own. A core size of
        // 0 keeps the killing signal from leaving a core file behind.
        const rlimit no_core{0, 0}, small{65536, 65536};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            // 1 MiB is sixteen times the limit of 65536 bytes, so the write can't complete. If it
            // threw instead, the child would reach _exit(0) and the signal check in the parent
            // would fail.
            platform::files::atomic_write(target.string(), std::string(size_t{1} << 20, 'x'));
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> left;
    for (const auto& n : names_in(dir.path()))
        if (n.rfind(".settings.dat.", 0) == 0) left.push_back(n);
    ASSERT_EQ(left.size(), 1u) << "the killed write left its temporary file";
    ASSERT_FALSE(fs::exists(target));

    // Other files of the folder that only look alike stay.
    const std::vector<std::string> alike = {".settings.dat.tmp", ".settings.dat.Ab12Cd7", ".other.dat.Ab12Cd",
                                            "settings.dat.Ab12Cd", ".settings.dat.Ab-2Cd"};
    // Each name misses the temporary form, ".settings.dat." and six letters or digits, in one way:
    // three characters, seven characters, another target, no leading dot, a hyphen among the six.
    for (const auto& n : alike) std::ofstream(dir / n) << "keep";
    std::ofstream(dir / ".settings.dat.Zz9Yy8") << "left by an earlier kill";
    platform::files::atomic_write(target.string(), "new");
    EXPECT_EQ(contents(target), "new");
    // Both the file of the killed child and ".settings.dat.Zz9Yy8" must be gone, and the new write
    // may leave no temporary file of its own.
    std::vector<std::string> want = alike;
    want.push_back("settings.dat");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
}

TEST(AtomicWrite, ATemporaryFileOfAWriteInProgressStays) {
    test_support::TempDir dir;
    // Another writer holds the folder's turn, with its temporary file.
    std::ofstream(dir / ".settings.dat.Ab12Cd") << "being written";
    const int other = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    // flock belongs to the open file description, not to the process. A separate open of the
    // folder inside atomic_write therefore meets this lock as if another program held it.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    platform::files::atomic_write((dir / "settings.dat").string(), "mine");
    ::close(other);
    EXPECT_EQ(contents(dir / "settings.dat"), "mine") << "the write does not wait for ever";
    EXPECT_EQ(contents(dir / ".settings.dat.Ab12Cd"), "being written");
}

TEST(RenameNoReplace, RenamesOnlyToAFreeName) {
    test_support::TempDir dir;
    std::ofstream(dir / "a") << "first";
    std::ofstream(dir / "b") << "second";
    // A taken target name is an ordinary answer, false, and leaves both files as they were. A
    // missing source is an error and throws.
    EXPECT_FALSE(platform::files::rename_no_replace((dir / "a").string(), (dir / "b").string()));
    EXPECT_EQ(contents(dir / "a"), "first");
    EXPECT_EQ(contents(dir / "b"), "second");
    EXPECT_TRUE(platform::files::rename_no_replace((dir / "a").string(), (dir / "c").string()));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(contents(dir / "c"), "first");
    EXPECT_THROW(platform::files::rename_no_replace((dir / "missing").string(), (dir / "d").string()),
                 platform::files::io_error);
}

}  // namespace
