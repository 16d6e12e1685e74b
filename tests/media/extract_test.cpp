/*
 * Writes small zip archives into a temporary folder, has the updater unpack them and checks the
 * resulting tree. Unpacking happens in the folder that holds the archive; then the children of the
 * top folder, named after the archive, move up beside it and the emptied top folder is removed.
 * The tests follow that path through its results: replaced files, taken places, a missing top
 * folder, and entries or links that would lead outside. Failures come back from the fixture as the
 * exception's text, success as "ok".
 */
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace update_test {
namespace {

class Extract : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Built from dir, so it must stay declared after it.
    fs::path d = dir / "dest";
    void SetUp() override { fs::create_directories(d); }
    std::string read(const fs::path& p) { return test_support::read_file(p.string()); }
    std::string extract(const fs::path& zip) {
        try {
            updater::extract_and_replace(zip.string());
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(Extract, TheTopFolderIsNamedLikeTheArchiveLessItsLastExtension) {
    struct Case {
        std::string archive, top;
    };
    // The last dot alone counts, so "pack.v2.zip" keeps its ".v2", and leading dots belong to the
    // name: "..pack" is an ordinary folder, not a step upwards.
    const std::vector<Case> cases = {{"pack.v2.zip", "pack.v2"}, {"..pack.zip", "..pack"}, {".hidden.zip", ".hidden"}};
    std::vector<std::pair<std::string, std::vector<ZipMember>>> archives;
    for (const Case& c : cases)
        archives.push_back({(dir / c.archive).string(), {{c.top + "/in_" + c.archive + ".txt", c.archive}}});
    test_support::write_zips(archives);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::path in_place = dir / ("in_" + c.archive + ".txt");
        EXPECT_EQ(extract(dir / c.archive), "ok");
        EXPECT_EQ(read(in_place), c.archive);
        EXPECT_FALSE(fs::exists(dir / c.top));
        EXPECT_TRUE(fs::exists(dir / c.archive));  // the archive stays
    }
    // Without a dot the whole name is the top folder's, which the archive itself stands in the
    // way of: an error, and the archive stays as it was.
    fs::path plain = dir / "plain";
    test_support::write_zip(plain.string(), {{"plain/x.txt", "x"}});
    std::string bytes = read(plain);
    EXPECT_NE(extract(plain), "ok");
    EXPECT_EQ(read(plain), bytes);
}

TEST_F(Extract, EntriesMoveUpReplacingFilesAndLandingInsideFolders) {
    test_support::write_file((d / "a.txt").string(), "old a");
    fs::create_directories(d / "sub");
    test_support::write_file((d / "sub" / "kept.txt").string(), "kept");
    test_support::write_file((d / "loose.txt").string(), "old loose");
    // The direct children of update/ move as wholes: a.txt takes the place of the old file, while
    // sub, finding a folder of that name, goes into it instead of being merged with it.
    test_support::write_zip((d / "update.zip").string(), {
                                                             {"update/a.txt", "new a"},
                                                             {"update/sub/b.txt", "new b"},
                                                             {"loose.txt", "new loose"},
                                                         });
    EXPECT_EQ(extract(d / "update.zip"), "ok");
    EXPECT_EQ(read(d / "a.txt"), "new a");
    EXPECT_EQ(read(d / "sub" / "kept.txt"), "kept");
    EXPECT_EQ(read(d / "sub" / "sub" / "b.txt"), "new b");  // one level deeper, as moves into folders go
    EXPECT_EQ(read(d / "loose.txt"), "new loose");           // outside the top folder: unpacked in place
    EXPECT_FALSE(fs::exists(d / "update"));
    EXPECT_TRUE(fs::exists(d / "update.zip"));
}

TEST_F(Extract, ATakenPlaceStopsTheMoveAndLeavesTheTopFolder) {
    // The archive's sub would move into the existing sub and become sub/sub. That name is taken,
    // and even an empty folder there is not replaced, so the new file stays where it was unpacked.
    fs::create_directories(d / "sub" / "sub");
    test_support::write_zip((d / "update.zip").string(), {{"update/sub/b.txt", "new b"}});
    EXPECT_NE(extract(d / "update.zip"), "ok");
    EXPECT_EQ(read(d / "update" / "sub" / "b.txt"), "new b");
    EXPECT_TRUE(fs::is_empty(d / "sub" / "sub"));
}

TEST_F(Extract, AnEmptyTopFolderIsRemovedAndAMissingOneIsAnError) {
    test_support::write_zips({{(d / "update.zip").string(), {{"update/", "", 0755}}},
                              {(d / "other.zip").string(), {{"elsewhere/x.txt", "x"}}}});
    EXPECT_EQ(extract(d / "update.zip"), "ok");
    EXPECT_FALSE(fs::exists(d / "update"));
    EXPECT_EQ(extract(d / "other.zip"), "the archive has no folder other at its top");
    EXPECT_EQ(read(d / "elsewhere" / "x.txt"), "x");
}

TEST_F(Extract, UnsafeArchivesAreRefusedBeforeAnythingIsWritten) {
    test_support::write_file((d / "a.txt").string(), "old a");
    // Both archives start with a harmless entry that would replace a.txt or add a file, so an
    // unchanged tree shows that the whole list is checked before the first write. Mode 0120777
    // marks a symbolic link, with its target as the data.
    test_support::write_zips({{(d / "climb.zip").string(), {{"climb/a.txt", "new"}, {"../outside.txt", "evil"}}},
                              {(d / "link.zip").string(), {{"link/a.txt", "new"}, {"link/l", "/etc", 0120777}}}});
    auto before = snapshot(d);
    EXPECT_EQ(extract(d / "climb.zip"), "The update contains an unsafe path.");
    EXPECT_EQ(extract(d / "link.zip"), "The update contains an unsafe path.");
    EXPECT_EQ(snapshot(d), before);
    // Checked separately, because the snapshot covers d and this path lies one level above it.
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
}

TEST_F(Extract, ALinkAlreadyInTheFolderNeverLeadsAWriteOutside) {
    fs::create_directories(dir / "outside");
    // The archive itself holds no link, so a check of its entries finds nothing to refuse. The
    // link stands on disk under the top folder's name, and following it would put a.txt into
    // outside.
    fs::create_directory_symlink(dir / "outside", d / "update");
    test_support::write_zip((d / "update.zip").string(), {{"update/a.txt", "new"}});
    EXPECT_NE(extract(d / "update.zip"), "ok");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

}  // namespace
}  // namespace update_test
