// The enciphered settings file: its record, its cipher and padding, independent tools reading
// and writing it, and files that cannot be read.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <optional>

#include "platform/crypto.h"
#include "screens/settings_file.h"
#include "screens_fixture.h"
#include "state/sd.h"
#include "support/command.h"

namespace {

using namespace screens_test;
namespace fs = std::filesystem;

// Round-trips the game's settings between the v:: globals and one enciphered file. Tests fill the
// globals or write a record by hand, call screens::save_data or screens::read_data, then check the
// globals, the bytes on disk and the spoken messages. The same globals feed a save and receive a
// read, so they are moved away from the expected values, or rebuilt, before a read that could
// otherwise pass by doing nothing. Where a message is expected, the key that closes it is queued
// before the call that shows it.
class SettingsFile : public ScreensTest {
protected:
    // Every setting away from its default, one buffer muted, one buffer the server made.
    void change_everything() {
        v::name = "ann_b";
        v::password = "s3cr3t pass";
        v::language = "Nederlands";
        v::musicvolume = -40;
        v::speak_cap = 0;
        v::typing_sounds = 0;
        v::speak_chars = 0;
        v::right_ctrl = 0;
        // The default is an empty text, not a number, so this changes the kind of the value as
        // well as the value.
        v::allow_wait = 1;
        v::allow_log_buffers = 0;
        v::precize_turning = false;
        v::askexit = 0;
        v::rules = 1;
        v::shiftexit = 1;
        v::radartime = 750;
        v::set_master_volume(0.3);
        v::buffers[2].muted = true;  // "pm"
        // The new buffer goes to the end of the list, which is why back() on the next line is the
        // one that gets muted.
        v::add_buffer_item("clan", "hello");
        v::buffers.back().muted = true;
        // Drops whatever the setup put in the journal, so that said() afterwards reports only what
        // the call under test announced.
        journal.clear();
    }
    void expect_defaults() {
        EXPECT_EQ(v::name, "");
        EXPECT_EQ(v::password, "");
        EXPECT_EQ(v::language, "");
        EXPECT_EQ(v::musicvolume, -15);
        EXPECT_EQ(v::speak_cap, 1);
        EXPECT_EQ(v::typing_sounds, 1);
        EXPECT_EQ(v::speak_chars, 1);
        EXPECT_EQ(v::right_ctrl, 1);
        EXPECT_EQ(v::allow_wait, value::Value(""));
        EXPECT_EQ(v::allow_log_buffers, 1);
        EXPECT_TRUE(v::precize_turning);
        EXPECT_EQ(v::askexit, 1);
        EXPECT_EQ(v::rules, 0);
        EXPECT_EQ(v::shiftexit, 0);
        EXPECT_EQ(v::radartime, 190);
        EXPECT_DOUBLE_EQ(v::get_master_volume(), 1.0);
        // Walks whatever buffers exist at the time. After change_everything both "pm" and "clan"
        // are muted, so a fall back to defaults must leave neither of them so, not just the
        // built-in ones.
        for (const auto& b : v::buffers) EXPECT_FALSE(b.muted) << b.name;
    }
    // Writes a record as the settings file, enciphered under key.
    void write_record(const value::Dict& d, const std::string& key = kSettingsKey) {
        // save_data is bypassed here, so the folder has to be made before the file can be written
        // into it.
        fs::create_directories(folder());
        // Taking any record and any key lets tests store what a save would not: missing keys,
        // values of the wrong kind, or a file under a key the game does not use.
        screens::encrypt_file(sd::dumps(value::Value(d)), file().string(), key);
    }
};

TEST_F(SettingsFile, WithoutAFileEverySettingTakesItsDefault) {
    change_everything();
    screens::read_data();
    expect_defaults();
    // A read with no file must not create one, and the next check shows that it is silent too: a
    // missing file is an ordinary first start, unlike an unreadable one.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(said().empty()) << testing::PrintToString(journal);
}

TEST_F(SettingsFile, SaveThenReadGivesEverySettingBack) {
    change_everything();
    ASSERT_TRUE(screens::save_data());
    // The next start: fresh state, without the buffer the server made.
    v::get();
    screens::read_data();
    EXPECT_EQ(v::name, "ann_b");
    EXPECT_EQ(v::password, "s3cr3t pass");
    EXPECT_EQ(v::language, "Nederlands");
    // The read must bring v::t into line with the language, not only store its name.
    EXPECT_EQ(v::t.name, "Nederlands");
    EXPECT_EQ(v::musicvolume, -40);
    EXPECT_EQ(v::speak_cap, 0);
    EXPECT_EQ(v::typing_sounds, 0);
    EXPECT_EQ(v::speak_chars, 0);
    EXPECT_EQ(v::right_ctrl, 0);
    EXPECT_EQ(v::allow_wait, 1);
    EXPECT_EQ(v::allow_log_buffers, 0);
    EXPECT_FALSE(v::precize_turning);
    EXPECT_EQ(v::askexit, 0);
    EXPECT_EQ(v::rules, 1);
    EXPECT_EQ(v::shiftexit, 1);
    EXPECT_EQ(v::radartime, 750);
    EXPECT_DOUBLE_EQ(v::get_master_volume(), 0.3);
    // The record holds "clanmuted" as true, but v::get() rebuilt the list without that buffer. The
    // read must ignore the entry rather than make a tenth buffer for it.
    ASSERT_EQ(v::buffers.size(), 9u);
    for (const auto& b : v::buffers) EXPECT_EQ(b.muted, b.name == "pm") << b.name;
}

TEST_F(SettingsFile, TheRecordKeepsItsKeysInOrder) {
    change_everything();
    const value::Dict d = screens::settings_record();
    std::vector<std::string> keys;
    for (const auto& [k, val] : d.items) keys.push_back(k.as<std::string>());
    // The fixed settings come first, then one "<buffer name>muted" entry for each buffer in list
    // order, so "clanmuted" is last because that buffer was added last. A new setting or buffer
    // changes this list and the Python output expected further down.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "name", "pass", "language", "musicvolume", "speak_cap", "typing_sounds", "speak_chars",
                        "right_ctrl", "allow_wait", "allow_log_buffers", "precize_turning", "askexit", "rules",
                        "shiftexit", "radartime", "volume", "allmuted", "chatsmuted", "pmmuted",
                        "team_chatsmuted", "online_and_offlinemuted", "miscmuted", "death_messagesmuted",
                        "teammuted", "importantmuted", "clanmuted"}));
    // The kinds matter as well as the values: other programs see them, and a flag stored as a
    // number would look different to them.
    EXPECT_TRUE(d.find(value::Value("volume"))->is<double>());
    EXPECT_TRUE(d.find(value::Value("precize_turning"))->is<bool>());
    EXPECT_TRUE(d.find(value::Value("pmmuted"))->is<bool>());
}

TEST_F(SettingsFile, TwoSavesAreByteIdenticalPrivateAndHoldNoPlainPassword) {
    change_everything();
    ASSERT_TRUE(screens::save_data());
    const std::string first = read_file(file());
    ASSERT_TRUE(screens::save_data());
    // Equal bytes need both a fixed key order in the record and a cipher run with no random
    // starting value.
    EXPECT_EQ(read_file(file()), first);
    EXPECT_EQ(first.size() % 16, 0u);
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field, leaving the permissions
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "roaming" / "quenbrook").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing in the folder holds the password or the account in the clear, and no working copy
    // was left behind.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "roaming")) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string bytes = read_file(e.path());
        EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos) << e.path();
        EXPECT_EQ(bytes.find("ann_b"), std::string::npos) << e.path();
    }
    // Exactly one regular file proves two things: the loop above really looked at the settings
    // file, and the save left no second copy beside it.
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsFile, PaddingIsBlanksUpToWholeBlocksAndChunksChangeNothing) {
    fs::create_directories(folder());
    const std::string out = (folder() / "x.dat").string();
    struct Case {
        size_t length;
        size_t file_size;
    } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {65536 + 17, 65536 + 32}};
    // Blanks fill the last block only when it is partly used: 17 bytes need 15 blanks to reach 32,
    // while 16 bytes stay 16 and an empty text gives an empty file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string plain(c.length, 'a');
        // The alphabet repeats every 26 bytes and a block is 16, so neighbouring blocks differ:
        // they start at a, q, g and so on. Blocks that were swapped, lost or doubled would
        // therefore show, which a run of one letter would hide.
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = char('a' + i % 26);
        screens::encrypt_file(plain, out, kSettingsKey);
        const std::string cipher = read_file(out);
        ASSERT_EQ(cipher.size(), c.file_size);
        std::string padded = plain + std::string(c.file_size - c.length, ' ');
        EXPECT_EQ(cipher, platform::crypto::aes128_ecb_encrypt(padded, kSettingsKey, false));
        // Deciphering returns the blanks too; nothing strips them. Whatever parses the record has
        // to accept trailing blanks.
        EXPECT_EQ(screens::decrypt_file(out, kSettingsKey), padded);
        // The last argument is the chunk size. One block at a time here, and two for the
        // encryption below, must give the same result as the default.
        EXPECT_EQ(screens::decrypt_file(out, kSettingsKey, 16), padded);
        screens::encrypt_file(plain, out, kSettingsKey, 32);
        EXPECT_EQ(read_file(out), cipher);
    }
    // A chunk of 20 bytes would cut a block in two, so a size that is not a multiple of 16 is
    // refused.
    EXPECT_THROW(screens::encrypt_file("x", out, kSettingsKey, 20), std::invalid_argument);
}

TEST_F(SettingsFile, OpensslAndPythonReadTheSavedFile) {
    change_everything();
    ASSERT_TRUE(screens::save_data());
    // The -nopad option is needed because the padding is blanks, not the scheme openssl would
    // check and remove. pickle.loads stops at the end of the record and ignores the blanks after
    // it. Printing the type name beside each value tells a flag from a 0 or 1.
    const auto r = test_support::run_command(
        "openssl enc -d -aes-128-ecb -nopad -K " + kSettingsKeyHex + " -in '" + file().string() +
        "' | python3 -c 'import pickle,sys,json; d=pickle.loads(sys.stdin.buffer.read()); "
        "print(json.dumps([[k, type(v).__name__, v] for k, v in d.items()]))'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "[[\"name\", \"str\", \"ann_b\"], [\"pass\", \"str\", \"s3cr3t pass\"], [\"language\", \"str\", "
              "\"Nederlands\"], [\"musicvolume\", \"int\", -40], [\"speak_cap\", \"int\", 0], [\"typing_sounds\", "
              "\"int\", 0], [\"speak_chars\", \"int\", 0], [\"right_ctrl\", \"int\", 0], [\"allow_wait\", \"int\", "
              "1], [\"allow_log_buffers\", \"int\", 0], [\"precize_turning\", \"bool\", false], [\"askexit\", "
              "\"int\", 0], [\"rules\", \"int\", 1], [\"shiftexit\", \"int\", 1], [\"radartime\", \"int\", 750], "
              "[\"volume\", \"float\", 0.3], [\"allmuted\", \"bool\", false], [\"chatsmuted\", \"bool\", false], "
              "[\"pmmuted\", \"bool\", true], [\"team_chatsmuted\", \"bool\", false], [\"online_and_offlinemuted\", "
              "\"bool\", false], [\"miscmuted\", \"bool\", false], [\"death_messagesmuted\", \"bool\", false], "
              "[\"teammuted\", \"bool\", false], [\"importantmuted\", \"bool\", false], [\"clanmuted\", \"bool\", "
              "true]]\n");
}

TEST_F(SettingsFile, ARecordWrittenByPythonAndEncipheredByOpensslReadsBack) {
    fs::create_directories(folder());
    // The padding formula gives no blanks for whole blocks: a length of 100 leaves 4 over and gets
    // 12, while 96 gets (16-0)%16 = 0. The closing echo runs only if openssl succeeded, so "ok" in
    // the output stands for a written file.
    const auto r = test_support::run_command(
        "python3 -c 'import pickle,sys; d={\"name\":\"zoe\",\"pass\":\"pw 1\",\"language\":\"English\","
        "\"musicvolume\":-30,\"rules\":1,\"volume\":0.5,\"precize_turning\":False,\"chatsmuted\":True}; "
        "b=pickle.dumps(d); b+=b\" \"*((16-len(b)%16)%16); sys.stdout.buffer.write(b)' | "
        "openssl enc -e -aes-128-ecb -nopad -K " + kSettingsKeyHex + " -out '" + file().string() + "' && echo ok");
    ASSERT_EQ(r.out, "ok\n");
    screens::read_data();
    EXPECT_EQ(v::name, "zoe");
    EXPECT_EQ(v::password, "pw 1");
    EXPECT_EQ(v::language, "English");
    EXPECT_EQ(v::musicvolume, -30);
    EXPECT_EQ(v::rules, 1);
    EXPECT_DOUBLE_EQ(v::get_master_volume(), 0.5);
    EXPECT_FALSE(v::precize_turning);
    // "chatsmuted" belongs to the second buffer in the list. "pmmuted" is not in this record, so
    // the third stays unmuted.
    EXPECT_TRUE(v::buffers[1].muted);
    EXPECT_FALSE(v::buffers[2].muted);
    EXPECT_EQ(v::radartime, 190);  // not in the record: its default
    EXPECT_TRUE(said().empty());
}

TEST_F(SettingsFile, AFileThatCannotBeReadGivesDefaultsIsKeptAsideAndTheSaveDoesNotDestroyIt) {
    value::Dict good;
    good.set("name", "kept");
    good.set("pass", "pw");
    // The cases fail in different ways: 20 bytes are not whole blocks, the wrong key and the 32
    // equal bytes are whole blocks that decipher to no record, and the empty file has nothing in
    // it. An empty file counts as unreadable, whereas a missing one does not.
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"20 bytes", [&] { write_file(file(), std::string(20, 'x')); }},
        {"another key", [&] { write_record(good, "another key 1234"); }},
        {"whole blocks that are no record", [&] { write_file(file(), std::string(32, 'q')); }},
        {"empty", [&] { write_file(file(), ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the copy set aside by the previous case; otherwise this one would be kept under a
        // numbered name.
        fs::remove_all(dir / "roaming");
        journal.clear();
        c.make();
        const std::string original = read_file(file());
        change_everything();
        // Must be queued before the read, which shows the message and takes the key itself. The
        // pending count of 0 below shows that the key was used.
        press(widget_test::RETURN);  // closes the message
        screens::read_data();
        expect_defaults();
        EXPECT_EQ(fake.events->pending(), 0u) << "the player was told";
        EXPECT_TRUE(was_said("error: your settings could not be read, so the default settings are used. The old "
                             "settings file is kept as settings.dat.unreadable."));
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(read_file(folder() / "settings.dat.unreadable"), original);
        ASSERT_TRUE(screens::save_data());
        EXPECT_EQ(read_file(folder() / "settings.dat.unreadable"), original);
        EXPECT_TRUE(screens::read_record_file(file().string(), kSettingsKey));
    }
}

TEST_F(SettingsFile, EveryFileThatCannotBeReadIsKeptUnderANameOfItsOwn) {
    // Damaged again and again, by the read at start-up and behind the game's back before a save:
    // no copy ever replaces an earlier one.
    struct Damage {
        const char* how;
        bool found_by_save;  // damaged after the read, so the save finds it
        std::string kept_as;
    } damages[] = {
        {"a first damaged file", false, "settings.dat.unreadable"},
        {"a second damaged file", false, "settings.dat.unreadable.2"},
        {"damaged while the game ran", true, "settings.dat.unreadable.3"},
        {"a fourth", false, "settings.dat.unreadable.4"},
    };
    std::vector<std::pair<std::string, std::string>> kept;  // name, contents
    for (const auto& d : damages) {
        SCOPED_TRACE(d.how);
        if (!d.found_by_save) {
            // The number of copies so far picks both length and letter, so each file is unique: 20
            // of "a", 21 of "b", then 23 of "d" in the last round. None of these lengths is a
            // multiple of 16.
            write_file(file(), std::string(20 + kept.size(), char('a' + kept.size())));
            journal.clear();
            press(widget_test::RETURN);  // closes the message
            screens::read_data();
            EXPECT_TRUE(was_said("error: your settings could not be read, so the default settings are used. The old "
                                 "settings file is kept as " + d.kept_as + "."));
        } else {
            // Three whole blocks of "c", so the length alone does not give the damage away. No
            // read follows, which leaves the save below to find it and move it aside before
            // writing.
            write_file(file(), std::string(48, char('a' + kept.size())));
        }
        // The arguments are worked out before the list grows, so kept.size() still has the value
        // used when the file was written.
        kept.emplace_back(d.kept_as, std::string(d.found_by_save ? 48 : 20 + kept.size(), char('a' + kept.size())));
        ASSERT_TRUE(screens::save_data());
        EXPECT_TRUE(screens::read_record_file(file().string(), kSettingsKey));
        // All earlier copies are compared again in every round, so a later one that overwrote any
        // of them is caught at once.
        for (const auto& [name, bytes] : kept) EXPECT_EQ(read_file(folder() / name), bytes) << name;
    }
    // With four copies present, the plain name without a number is still the one expected here,
    // not the newest.
    EXPECT_EQ(screens::unreadable_settings_file(), (folder() / "settings.dat.unreadable").string());
}

TEST_F(SettingsFile, APathThatIsNoRegularFileIsRefusedAtOnceAndKeptAside) {
    struct Case {
        const char* what;
        std::function<void()> make;
        fs::file_type kept_type;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a link to a device without end", [&] { fs::create_symlink("/dev/zero", file()); }, fs::file_type::symlink},
        {"a folder", [&] { fs::create_directories(file()); }, fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "roaming");
        fs::create_directories(folder());
        c.make();
        journal.clear();
        change_everything();
        press(widget_test::RETURN);  // closes the message
        // Run aside with a generous deadline: a read that waits on the FIFO never returns.
        auto read = std::async(std::launch::async, [] { screens::read_data(); });
        // Only the other thread touches the globals until the read has finished; this one just
        // waits, so the checks below need no lock.
        if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Opening a FIFO for reading blocks until a writer appears, so a brief writer frees
            // the stuck thread. O_NONBLOCK makes this open fail instead of hanging when there is
            // no reader.
            const int w = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);  // lets the read go
            if (w >= 0) ::close(w);
            // A future from std::async waits for its thread when destroyed, so leaving the test
            // without freeing the read would hang the whole run.
            read.wait();
            FAIL() << "the read waited on the settings path";
        }
        // Rethrows here anything the read threw on its own thread.
        read.get();
        expect_defaults();
        EXPECT_TRUE(was_said("error: your settings could not be read, so the default settings are used. The old "
                             "settings file is kept as settings.dat.unreadable."));
        // symlink_status looks at the link itself. Following it would report the device behind it
        // and hide whether the link was what got moved.
        EXPECT_EQ(fs::symlink_status(folder() / "settings.dat.unreadable").type(), c.kept_type);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
        ASSERT_TRUE(screens::save_data());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    }
}

TEST_F(SettingsFile, TheTemporaryFileOfAKilledSaveIsGoneAfterTheNextSave) {
    change_everything();
    ASSERT_TRUE(screens::save_data());
    const std::string saved = read_file(file());
    // A save killed while it writes: a child process may write no more than 100 bytes to a
    // file, so the system ends it in the middle of writing its temporary file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default. The
        // core limit of 0 keeps that death from leaving a core file.
        const rlimit no_core{0, 0}, small{100, 100};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Changes only the child's copy of the globals. The parent still holds the old name, which
        // is why its next save must produce the same bytes as the first.
        v::name = "a much longer name that the killed save was writing";
        screens::save_data();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that got through its save would reach _exit and end normally, so this also proves
    // that the save was really cut short.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // Temporary files are recognised by the leading dot and the settings name. The settings file
    // itself has no leading dot, so it is never counted.
    auto temporaries = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder()))
            if (e.path().filename().string().rfind(".settings.dat.", 0) == 0) out.push_back(e.path().filename());
        return out;
    };
    ASSERT_EQ(temporaries().size(), 1u) << "the killed save left its temporary file";
    EXPECT_EQ(read_file(file()), saved) << "the settings file itself is whole";

    ASSERT_TRUE(screens::save_data());
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(read_file(file()), saved);
}

TEST_F(SettingsFile, AllowWaitIsReadBackAsItWasStored) {
    struct Case {
        const char* what;
        // Two different cases meet here: an empty optional leaves the key out, while an empty
        // Value stores the key with no value. Both must read as the empty text.
        std::optional<value::Value> stored;  // none: the record lacks the key
        value::Value read;
    } cases[] = {
        {"an empty text", value::Value(""), value::Value("")},
        {"a whole number", value::Value(1), value::Value(1)},
        {"another text", value::Value("later"), value::Value("later")},
        {"a real number", value::Value(2.5), value::Value(2.5)},
        {"a flag", value::Value(false), value::Value(false)},
        {"no value", value::Value(), value::Value("")},
        {"no key", std::nullopt, value::Value("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        value::Dict d;
        d.set("name", "ann");
        if (c.stored) d.set("allow_wait", *c.stored);
        write_record(d);
        // 7 is none of the expected results, so a read that left the old value in place would
        // fail. It is set again before the second read for the same reason.
        v::allow_wait = 7;
        screens::read_data();
        EXPECT_EQ(v::allow_wait, c.read);
        // And saved again as it was read.
        ASSERT_TRUE(screens::save_data());
        v::allow_wait = 7;
        screens::read_data();
        EXPECT_EQ(v::allow_wait, c.read);
    }
}

TEST_F(SettingsFile, WithoutAUsableKeyNothingIsReadOrSavedAndTheErrorSaysWhy) {
    change_everything();
    // A good file is in place first, so the errors below can come only from the key.
    write_record(screens::settings_record());
    const std::string before = read_file(file());
    struct Case {
        std::vector<std::pair<std::string, std::string>> install;
        std::string message_part;
    } cases[] = {
        {{}, "settings_key is missing"},
        {{{"settings_key", "shortkey"}}, "must be 16 characters long"},
        {{{"settings_key", "0123456789abcdefX"}}, "must be 16 characters long"},
    };
    // The two bad keys are 8 and 17 characters long, one on each side of the required 16.
    for (const auto& c : cases) {
        set_install(c.install, false);
        v::name = "changed";
        try {
            screens::read_data();
            ADD_FAILURE() << "read without a key";
        } catch (const screens::settings_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
            // The message may give the rule but must not repeat the key, since error texts end up
            // in front of people.
            EXPECT_EQ(std::string(e.what()).find("shortkey"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("0123456789abcdef"), std::string::npos);
        }
        // A missing or malformed key says nothing about the file, so it is handled unlike damage:
        // no defaults are put in place, the file is not moved aside, and the error is thrown
        // rather than spoken.
        EXPECT_EQ(v::name, "changed") << "the state is left as it was";
        EXPECT_THROW(screens::save_data(), screens::settings_error);
        EXPECT_EQ(read_file(file()), before);
    }
    EXPECT_TRUE(said().empty());
}

TEST_F(SettingsFile, ValuesOfTheWrongKindReadAsDefaultsAndTheVolumeStaysWithinRange) {
    value::Dict d;
    d.set("name", 12);
    d.set("pass", value::Value());
    d.set("language", value::List{});
    d.set("musicvolume", "loud");
    d.set("speak_cap", 0);
    d.set("typing_sounds", false);  // a flag stands for 0
    // A real number is not cut down to 2 for a whole-number setting; the default of 190 applies.
    d.set("radartime", 2.5);
    // 2 to the power 40 does not fit a 32-bit int. It must give the default, not whatever its low
    // bits would make.
    d.set("rules", int64_t(1) << 40);
    d.set("precize_turning", "yes");
    d.set("volume", 7.5);
    d.set("allmuted", "no");
    // Numbers and flags stand in for each other, so 1 mutes the buffer, but the text "no" above is
    // of the wrong kind and leaves the default.
    d.set("chatsmuted", 1);
    write_record(d);
    screens::read_data();
    EXPECT_EQ(v::name, "");
    EXPECT_EQ(v::password, "");
    EXPECT_EQ(v::language, "");
    EXPECT_EQ(v::musicvolume, -15);
    EXPECT_EQ(v::speak_cap, 0);
    EXPECT_EQ(v::typing_sounds, 0);
    EXPECT_EQ(v::radartime, 190);
    EXPECT_EQ(v::rules, 0);
    EXPECT_TRUE(v::precize_turning);
    EXPECT_DOUBLE_EQ(v::get_master_volume(), 1.0);
    EXPECT_FALSE(v::buffers[0].muted);
    EXPECT_TRUE(v::buffers[1].muted);
    // The earlier 7.5 came out as 1.0, which is also the default. Only this case, ending at 0.0,
    // shows that an out-of-range volume is moved to the nearest limit rather than dropped.
    d.set("volume", -2.0);
    write_record(d);
    screens::read_data();
    EXPECT_DOUBLE_EQ(v::get_master_volume(), 0.0);
}

TEST_F(SettingsFile, AFailedSaveIsReportedAndTheSettingsStayInMemory) {
    // The configuration folder is a file: no settings folder can be made under it.
    write_file(dir / "roaming", "not a folder");
    change_everything();
    press(widget_test::RETURN);
    // Failing to write is reported by a false result and a spoken message, whereas an unusable key
    // throws.
    EXPECT_FALSE(screens::save_data());
    EXPECT_EQ(fake.events->pending(), 0u);
    ASSERT_FALSE(said().empty());
    // rfind with position 0 tests for a prefix. Only the fixed start is compared, as the rest of
    // the message is left open.
    EXPECT_EQ(said()[0].rfind("error: your settings could not be saved. ", 0), 0u) << said()[0];
    EXPECT_EQ(v::name, "ann_b");
    EXPECT_EQ(v::radartime, 750);
}

TEST_F(SettingsFile, TheFolderIsMadeWithItsMissingParentsAndAnExistingOneIsKept) {
    screens::make_settings_folder();
    EXPECT_TRUE(fs::is_directory(folder()));
    write_file(folder() / "other", "x");
    // Opens the folder to its group, mode 0750. The second call must bring it back to 0700 without
    // touching what is inside.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    screens::make_settings_folder();
    EXPECT_EQ(read_file(folder() / "other"), "x");
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
