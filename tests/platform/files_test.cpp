// Listing a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

TEST(ListFolder, GivesEveryNameButTheDotEntriesAndFailsForAMissingFolder) {
    test_support::TempDir dir;
    std::ofstream(dir / "Nederlands.txt") << "a=b\n";
    std::ofstream(dir / ".hidden") << "";
    std::filesystem::create_directories(dir / "sub");
    auto names = platform::files::list_folder(dir.str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Nederlands.txt", "sub"}));
    EXPECT_TRUE(platform::files::list_folder((dir / "sub").string()).empty());
    EXPECT_THROW(platform::files::list_folder((dir / "missing").string()), platform::files::io_error);
    EXPECT_THROW(platform::files::list_folder((dir / "Nederlands.txt").string()), platform::files::io_error);
}

}  // namespace
