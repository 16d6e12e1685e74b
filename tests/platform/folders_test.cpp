// Folders from the environment, installation settings and the machine identifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/platform.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using namespace test_support;
namespace folders = platform::folders;
namespace settings = platform::install_settings;

// Every variable the folders read, emptied (empty counts as unset), HOME in a temporary folder.
class FoldersTest : public ::testing::Test {
protected:
    // Must stay declared before h: members are initialised in order of declaration, and h takes
    // its value from this folder's path.
    TempDir home;
    ScopedEnv h{"HOME", home.str()};
    // Emptied along with the XDG variables because config() prefers it to XDG_CONFIG_HOME; a value
    // from the developer's own environment would change the results.
    ScopedEnv appdata{"APPDATA", ""};
    ScopedEnv config{"XDG_CONFIG_HOME", ""};
    ScopedEnv cache{"XDG_CACHE_HOME", ""};
    ScopedEnv tmp{"TMPDIR", ""};

    // Creates the folder if needed and replaces an earlier user-dirs.dirs, so a loop can call it
    // once per case without old lines remaining.
    void write_user_dirs(const std::string& text, const std::filesystem::path& config_dir) {
        std::filesystem::create_directories(config_dir);
        std::ofstream(config_dir / "user-dirs.dirs") << text;
    }
};

TEST_F(FoldersTest, DefaultsUnderHome) {
    EXPECT_EQ(folders::home(), home.str());
    EXPECT_EQ(folders::config(), home.str() + "/.config");
    EXPECT_EQ(folders::cache(), home.str() + "/.cache");
    EXPECT_EQ(folders::temp(), "/tmp");
    // No user-dirs.dirs exists in the temporary home, so this is the fallback name.
    EXPECT_EQ(folders::documents(), home.str() + "/Documents");
}

TEST_F(FoldersTest, EnvironmentOverrides) {
    ScopedEnv x("XDG_CONFIG_HOME", "/xdg/config");
    ScopedEnv c("XDG_CACHE_HOME", "/xdg/cache");
    ScopedEnv t("TMPDIR", "/var/tmp/mine");
    EXPECT_EQ(folders::config(), "/xdg/config");
    EXPECT_EQ(folders::cache(), "/xdg/cache");
    EXPECT_EQ(folders::temp(), "/var/tmp/mine");
    // Set while XDG_CONFIG_HOME still holds /xdg/config, which shows that APPDATA comes first.
    ScopedEnv a("APPDATA", "/roaming");
    EXPECT_EQ(folders::config(), "/roaming");
}

// A relative path would depend on the current folder, so it counts as unset and the default
// applies. TMPDIR follows the same rule although it is no XDG variable.
TEST_F(FoldersTest, RelativeXdgPathsAreIgnored) {
    ScopedEnv x("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv c("XDG_CACHE_HOME", "cache");
    ScopedEnv t("TMPDIR", "tmp");
    EXPECT_EQ(folders::config(), home.str() + "/.config");
    EXPECT_EQ(folders::cache(), home.str() + "/.cache");
    EXPECT_EQ(folders::temp(), "/tmp");
}

TEST_F(FoldersTest, DocumentsFromUserDirs) {
    struct Case {
        std::string file;
        std::string expected;  // "~" stands for the home folder
    };
    // The cases fix these rules: $HOME is expanded only as a whole name, so $HOMEWORK is not
    // taken; a backslash escapes a quote; a trailing slash is dropped; commented lines and
    // relative values are passed over; the last of several entries wins. Where nothing usable
    // remains, the result is Documents under home.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "~/Dokumente"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "~/My \"Docs\""},
        {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=relative\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"docs\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", "~/Documents"},
        {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/second"},
        {"", "~/Documents"},
    };
    for (const Case& c : cases) {
        write_user_dirs(c.file, home.path() / ".config");
        // Puts the temporary home in place of "~": "~/Dokumente" becomes the home path followed by
        // "/Dokumente". Expectations such as "/data/docs" are used unchanged.
        std::string expected = c.expected[0] == '~' ? home.str() + c.expected.substr(1) : c.expected;
        EXPECT_EQ(folders::documents(), expected) << c.file;
    }
}

TEST_F(FoldersTest, UserDirsFollowXdgConfigHomeNotAppdata) {
    auto cfg = home.path() / "elsewhere";
    write_user_dirs("XDG_DOCUMENTS_DIR=\"/from/xdg\"\n", cfg);
    write_user_dirs("XDG_DOCUMENTS_DIR=\"/from/home\"\n", home.path() / ".config");
    // With APPDATA set, config() would give /roaming, yet user-dirs.dirs is still looked up in
    // .config under home. Only XDG_CONFIG_HOME moves that lookup, as the second half shows.
    ScopedEnv a("APPDATA", "/roaming");
    EXPECT_EQ(folders::documents(), "/from/home");
    ScopedEnv x("XDG_CONFIG_HOME", cfg.string());
    EXPECT_EQ(folders::documents(), "/from/xdg");
}

TEST(ProgramFolder, FromHarrowmereHomeElseTheExecutablesFolder) {
    {
        ScopedEnv env("HARROWMERE_HOME", "/opt/harrowmere");
        EXPECT_EQ(folders::program(), "/opt/harrowmere");
    }
    // Empty counts as unset here too, so the folder of the running executable is used. Both sides
    // go through canonical, since the same folder may be spelled differently, for instance through
    // a symbolic link.
    ScopedEnv env("HARROWMERE_HOME", "");
    // The test programs are built into the build folder.
    EXPECT_EQ(std::filesystem::canonical(folders::program()),
              std::filesystem::canonical(HARROWMERE_BINARY_DIR));
}

// Installation settings

TEST(InstallSettingsParse, KeysValuesCommentsAndBlanks) {
    // Receives the numbers of the lines that could not be used, counted from 1.
    std::vector<int> bad;
    auto entries = settings::parse(
        "\xEF\xBB\xBF# a comment\n"
        "server_address = 10.1.2.3\r\n"
        "\n"
        "   \t\n"
        "  server_port=4040  \n"
        "   # indented comment = not a key\n"
        "packet_key = abc=def#ghi\n"
        "no equals sign here\n"
        " = value without key\n"
        "empty =\n",
        &bad);
    // Only the first "=" divides key from value, and "#" starts a comment only at the beginning of
    // a line, so "abc=def#ghi" survives whole. The byte order mark, the blanks around keys and
    // values and the carriage return are dropped. A key with an empty value is still an entry.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"server_address", "10.1.2.3"}, {"server_port", "4040"}, {"packet_key", "abc=def#ghi"}, {"empty", ""}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(bad, (std::vector<int>{8, 9}));
}

// Every test here leaves the settings cache as it found it: whatever a test pointed the
// program folder at, the cache is read again from the folder of the run once it is done.
class InstallSettings : public ::testing::Test {
protected:
    // Runs after the test body has ended and its local ScopedEnv objects are destroyed, so this
    // reload no longer sees the test's own HARROWMERE_HOME.
    void TearDown() override { settings::reload(); }
};

TEST_F(InstallSettings, DefaultsWhenNoFile) {
    TempDir dir;
    ScopedEnv env("HARROWMERE_HOME", dir.str());
    // Values are served from a cache, so changing HARROWMERE_HOME has no effect on the file's
    // settings until this call.
    settings::reload();
    EXPECT_EQ(settings::get("server_address"), "127.0.0.1");
    EXPECT_EQ(settings::get("server_port"), "3030");
    EXPECT_EQ(settings::get("instance_address"), "127.0.0.1");
    // Keys without a built-in default give nullopt, not an empty string, so a caller must handle
    // the missing value.
    EXPECT_EQ(settings::get("packet_key"), std::nullopt);
    EXPECT_EQ(settings::get("update_url"), std::nullopt);
}

// A try against the practice server names its address and port in the environment; the file
// stays as it is and every other setting still comes from it.
TEST_F(InstallSettings, TheEnvironmentCanPointTheGameAtAnotherServer) {
    ScopedInstallSettings conf({{"server_address", "192.0.2.7"}, {"server_port", "4000"}, {"packet_key", "k"}});
    {
        ScopedEnv address("HARROWMERE_SERVER_ADDRESS", "127.0.0.1");
        ScopedEnv port("HARROWMERE_SERVER_PORT", "40123");
        // No reload comes between setting the variables and these reads: the environment is
        // consulted at each get, ahead of the cached file values.
        EXPECT_EQ(settings::get("server_address"), "127.0.0.1");
        EXPECT_EQ(settings::get("server_port"), "40123");
        EXPECT_EQ(settings::get("packet_key"), "k");
    }
    {
        ScopedEnv empty("HARROWMERE_SERVER_PORT", "");
        // The address variable went away with the previous scope and the port variable is empty,
        // so both values come from the file again.
        EXPECT_EQ(settings::get("server_address"), "192.0.2.7");
        EXPECT_EQ(settings::get("server_port"), "4000");
    }
}

TEST_F(InstallSettings, FileValuesWinAndEmptyValuesFallBackToDefaults) {
    // Taken before the scope changes anything, and compared after it ends. The value depends on
    // the installation the tests run with, so it can't be written as a constant.
    const auto before = settings::get("packet_key");
    {
        ScopedInstallSettings conf({{"server_address", "192.0.2.7"},
                                    {"packet_key", "0123456789abcdef"},
                                    {"server_port", ""},
                                    {"update_url", ""}});
        EXPECT_EQ(settings::get("server_address"), "192.0.2.7");
        EXPECT_EQ(settings::get("packet_key"), "0123456789abcdef");
        // An empty value in the file acts like a missing key: server_port returns to its default
        // 3030, and update_url, which has none, to nullopt.
        EXPECT_EQ(settings::get("server_port"), "3030");
        EXPECT_EQ(settings::get("update_url"), std::nullopt);
        EXPECT_EQ(settings::get("instance_address"), "127.0.0.1");
    }
    // The scope's end brings the earlier settings back.
    EXPECT_EQ(settings::get("packet_key"), before);
}

TEST_F(InstallSettings, ReloadReadsTheFileAgain) {
    TempDir dir;
    ScopedEnv env("HARROWMERE_HOME", dir.str());
    std::ofstream(dir / "harrowmere.conf") << "sound_key = first\n";
    settings::reload();
    EXPECT_EQ(settings::get("sound_key"), "first");
    std::ofstream(dir / "harrowmere.conf") << "sound_key = second\n";
    // The file already says "second", but get must keep answering from the cache until the next
    // reload.
    EXPECT_EQ(settings::get("sound_key"), "first");
    settings::reload();
    EXPECT_EQ(settings::get("sound_key"), "second");
    std::filesystem::remove(dir / "harrowmere.conf");
    settings::reload();
    // Reloading without a file must also clear what was read before, or "second" would linger.
    EXPECT_EQ(settings::get("sound_key"), std::nullopt);
}

TEST_F(InstallSettings, BadLinesAreReportedByNumberWithoutTheirText) {
    TempDir dir;
    ScopedEnv env("HARROWMERE_HOME", dir.str());
    std::ofstream(dir / "harrowmere.conf") << "packet_key = secret-value-1\nsecret-value-2\n";
    // The report is written to stderr during reload, so the capture has to enclose that call.
    testing::internal::CaptureStderr();
    settings::reload();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    // The settings may hold keys, and a broken line may be part of one, so the message gives only
    // the line number. The search text "secret-value" covers the good line as well as the bad one.
    EXPECT_EQ(err.find("secret-value"), std::string::npos) << err;
    EXPECT_EQ(settings::get("packet_key"), "secret-value-1");
    settings::reload();
}

// Machine identifier

TEST(MachineId, IsAnApplicationKeyedHashAsUpperCaseUuid) {
    // Known answers computed independently (Python's hmac, and OpenSSL's command line for the
    // first) from the same key and ids.
    EXPECT_EQ(platform::machine_id_from_text("0123456789abcdef0123456789abcdef"),
              "970EFCAC-1A0C-BF2A-553F-FDED5A1058E1");
    EXPECT_EQ(platform::machine_id_from_text("ffeeddccbbaa99887766554433221100"),
              "F41B6CF7-8AB6-BFA5-1B60-E2979DF0C6C8");
}

TEST(MachineId, StableFormattedAndNeverTheRawId) {
    const std::string raw = "0123456789abcdef0123456789abcdef";
    auto id = platform::machine_id_from_text(raw);
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    std::string bare;
    // Removes the hyphens and lowers the case, giving the result the same spelling as the raw id.
    // Without this the two would differ by format alone and the comparison would prove nothing.
    for (char c : *id)
        if (c != '-') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(bare, raw);
    // White space around the id is ignored, so text read from a file with its line break gives the
    // same result as the bare id.
    EXPECT_EQ(platform::machine_id_from_text(raw + "\n"), id);
    EXPECT_EQ(platform::machine_id_from_text("  " + raw + " \n"), id);
    // Only the last digit differs, e in place of f, and the result must change.
    EXPECT_NE(platform::machine_id_from_text("0123456789abcdef0123456789abcdee"), id);
    EXPECT_EQ(platform::machine_id_from_text(""), std::nullopt);
    // Text that is empty after trimming gives nullopt, not the hash of an empty string.
    EXPECT_EQ(platform::machine_id_from_text(" \n"), std::nullopt);
}

TEST(MachineId, FromThisMachineWhenItHasAnId) {
    auto id = platform::machine_id();
    std::ifstream etc("/etc/machine-id"), dbus("/var/lib/dbus/machine-id");
    std::string line;
    // The first line of /etc/machine-id is used if it is not empty, otherwise that of the D-Bus
    // file. The short-circuit matters: line must keep the text of the first file that supplied
    // one.
    if ((etc && std::getline(etc, line) && !line.empty()) || (dbus && std::getline(dbus, line) && !line.empty())) {
        EXPECT_EQ(id, platform::machine_id_from_text(line));
    } else {
        // A machine with neither file, as some containers are, has no identifier, and the test
        // expects exactly that instead of failing.
        EXPECT_EQ(id, std::nullopt);
    }
}

}  // namespace
