// Encrypted sound files and the cache of their decrypted copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/cipher.h"
#include "audio/engine.h"
#include "sound_pool/file_look.h"
#include "sound_pool/sound.h"
#include "sound_pool/sound_cache.h"
#include "support/fakes.h"
#include "support/sound_package.h"
#include "support/temp_dir.h"

using namespace test_support;
namespace w = audio::writer;
namespace fs = std::filesystem;

namespace {

// Gives each test a game folder as the working folder, a cache folder of its own and the test key.
// Sounds are asked for as "sounds/a.ogg" relative to that folder, read from the encrypted
// sounds/a.bin, and decrypted into an entry under cache_dir. The members are built in the order
// written, so root must stay first: the others take their paths from it.
class Cache : public ::testing::Test {
protected:
    TempDir root;
    ScopedEnv cache_env{"XDG_CACHE_HOME", (root / "cache").string()};
    fs::path old_cwd = fs::current_path();
    fs::path cache_dir = root / "cache" / "harrowmere" / "audio_cache";

    void SetUp() override {
        fs::create_directories(root / "game" / "sounds");
        fs::current_path(root / "game");
        sound_pool::key = test_sound_key;
    }
    // Steps out of the game folder before root is destroyed, and clears the key that the whole
    // process shares.
    void TearDown() override {
        fs::current_path(old_cwd);
        sound_pool::key.reset();
    }
    // With the error code, a cache folder that does not exist gives an empty list instead of an
    // exception; tests that expect no entry rely on this. Every name in the folder counts, a
    // leftover temporary file too.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(cache_dir, ec)) out.push_back(e.path());
        return out;
    }
    std::vector<uint8_t> bytes_of(const fs::path& p) { return w::read_file(p.string()); }
};

TEST_F(Cache, FirstLoadFillsOnePrivateEntryAndLaterLoadsReuseIt) {
    EXPECT_EQ(sound_pool::audio_cache_dir(), cache_dir.string());
    const auto plain = w::encode(w::tone(440, 0.2));
    w::write_encrypted((root / "game" / "sounds" / "a.bin").string(), plain, test_sound_key);
    // Asking for the folder's name does not create it; the first load does.
    EXPECT_FALSE(fs::exists(cache_dir));
    const std::string entry = sound_pool::get_cached_decrypted_audio("sounds/a.ogg");
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(fs::path(entry), entries()[0]);
    EXPECT_EQ(fs::path(entry).extension(), ".ogg");
    EXPECT_EQ(fs::path(entry).stem().string().size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(cache_dir.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner alone may enter the
    // folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The entry holds the whole decryption, fill bytes included.
    auto got = bytes_of(entry);
    // Rounds up to whole 16-byte blocks: 1000 bytes would give 1015 / 16 = 63 blocks, or 1008
    // bytes.
    ASSERT_EQ(got.size(), (plain.size() + 15) / 16 * 16);
    // Compares only the length of the plain sound, since what follows it in the entry is fill.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), got.begin()));
    // A second load does not decrypt again: a marked entry stays as it is.
    w::write_file(entry, {'m', 'a', 'r', 'k'});
    // The four marker bytes would be overwritten if this call decrypted the file again.
    EXPECT_EQ(sound_pool::get_cached_decrypted_audio("sounds/a.ogg"), entry);
    EXPECT_EQ(bytes_of(entry).size(), 4u);
    // Doubled separators and backslashes name the same file and entry.
    EXPECT_EQ(sound_pool::get_cached_decrypted_audio("sounds\\\\a.ogg"), entry);
    EXPECT_EQ(sound_pool::get_cached_decrypted_audio("sounds//a.ogg"), entry);
}

TEST_F(Cache, AChangedFileGetsANewEntryAndTheOldOneStays) {
    const auto bin = root / "game" / "sounds" / "a.bin";
    w::write_encrypted(bin.string(), w::encode(w::tone(440, 0.1)), test_sound_key);
    const std::string first = sound_pool::get_cached_decrypted_audio("sounds/a.ogg");
    // The content stays the same and only the modification time moves, so the time alone is enough
    // for a new entry. Five whole seconds cannot be lost to coarse file times.
    fs::last_write_time(bin, fs::last_write_time(bin) + std::chrono::seconds(5));
    const std::string second = sound_pool::get_cached_decrypted_audio("sounds/a.ogg");
    EXPECT_NE(first, second);
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(Cache, ASoundChangedAfterItPlayedIsHeardAsTheNewOne) {
    // Repeated plays skip the full lookup; a changed file must still be noticed, even one whose
    // modification time is put back: rewritten in place, or replaced by another file.
    const auto bin = root / "game" / "sounds" / "a.bin";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "rewritten in place");
        write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.2));
        // Kept so that it can be put back after the change; the modification time then tells
        // nothing, and the change must be noticed by other means.
        const auto old_time = fs::last_write_time(bin);
        sound_pool::sound before;
        before.load("sounds/a.ogg", true);
        before.load("sounds/a.ogg", true);  // the second play of the same sound
        // Lengths here are twice the number of samples: 0.2 s at 44100 is 8820 samples, giving
        // 17640, while the new sound of 0.3 s gives 26460. The two cannot be confused.
        ASSERT_EQ(before.handle.get_length(), uint64_t(0.2 * 44100) * 2);
        if (replace) {
            const auto other = root / "game" / "sounds" / "b.bin";
            w::write_encrypted(other.string(), w::encode(w::tone(660, 0.3)), test_sound_key);
            // The rename puts a different file under the old name, where the other branch writes
            // to the existing path.
            fs::rename(other, bin);
        } else {
            w::write_encrypted(bin.string(), w::encode(w::tone(660, 0.3)), test_sound_key);
        }
        fs::last_write_time(bin, old_time);
        sound_pool::sound after;
        after.load("sounds/a.ogg", true);
        EXPECT_EQ(after.handle.get_length(), uint64_t(0.3 * 44100) * 2);
        // The sound still playing keeps what it had.
        EXPECT_EQ(before.handle.get_length(), uint64_t(0.2 * 44100) * 2);
    }
}

TEST_F(Cache, AWrongKeyNeverLeavesABadEntryForTheRightOne) {
    write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.2));
    // Has the length of a real key, so the decryption itself goes through and the fault only shows
    // when the result is decoded.
    sound_pool::key = "ffffffffffffffff";
    sound_pool::sound s;
    EXPECT_THROW(s.load("sounds/a.ogg", true), audio::error);  // garbage: the decoder refuses it
    sound_pool::key = test_sound_key;
    s.load("sounds/a.ogg", true);
    EXPECT_EQ(s.handle.get_length(), uint64_t(0.2 * 44100) * 2);
    // One entry from each key. The wrong key's entry stays, but under another name, so the right
    // key does not pick it up.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(Cache, MissingAndRefusedNamesAreFileNotFoundAndLeaveNothing) {
    // A sound that is not there, then names that climb out of the folder, start at the root or a
    // drive, lie outside sounds, hold a line break or are empty. The one with backslashes goes
    // into sounds and out twice, then one level higher. All give the same exception, so a caller
    // handles one case.
    for (const char* name : {"sounds/none.ogg", "../x.ogg", "/etc/passwd", "sounds/../../x.ogg", "C:\\x.ogg",
                             "sounds\\..\\sounds\\..\\..\\x.ogg", "x.ogg", "sounds/a\n.ogg", ""}) {
        EXPECT_THROW(sound_pool::get_cached_decrypted_audio(name), sound_pool::file_not_found) << name;
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(Cache, AnUndecryptableFileLeavesNoEntryAndNoTemporaryFile) {
    // AES works on blocks of 16 bytes, so 17 bytes leave one over and cannot be decrypted.
    w::write_file((root / "game" / "sounds" / "odd.bin").string(), std::vector<uint8_t>(17, 7));
    EXPECT_THROW(sound_pool::get_cached_decrypted_audio("sounds/odd.ogg"), audio::cipher::cipher_error);
    EXPECT_TRUE(entries().empty());
    // The next load tries again (and fails again).
    EXPECT_THROW(sound_pool::get_cached_decrypted_audio("sounds/odd.ogg"), audio::cipher::cipher_error);
    EXPECT_TRUE(entries().empty());
}

TEST_F(Cache, AnEmptyFileGivesAnEmptyEntryThatTheDecoderRefuses) {
    // Zero bytes are a whole number of blocks, namely none, so decryption succeeds here and the
    // refusal comes later, from the decoder.
    w::write_file((root / "game" / "sounds" / "empty.bin").string(), {});
    const std::string entry = sound_pool::get_cached_decrypted_audio("sounds/empty.ogg");
    EXPECT_EQ(fs::file_size(entry), 0u);
    sound_pool::sound s;
    // Caught by hand because the error's code is checked as well as its type.
    try {
        s.load("sounds/empty.ogg", true);
        FAIL();
    } catch (const audio::error& e) {
        EXPECT_EQ(e.code(), 41);
    }
}

TEST_F(Cache, TwoThreadsLoadingOneNewSoundMakeOneEntry) {
    write_encrypted_sound(root / "game", "sounds/a.ogg", w::chirps(0.5));
    std::string r1, r2;
    // Each thread writes to its own string, and both are joined before the strings are read.
    // Neither load may fail or leave a second file, whichever comes first.
    std::thread t1([&] { r1 = sound_pool::get_cached_decrypted_audio("sounds/a.ogg"); });
    std::thread t2([&] { r2 = sound_pool::get_cached_decrypted_audio("sounds/a.ogg"); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(Cache, TheKeyComesFromTheInstallationSettings) {
    // Drops the key that SetUp put in, so that sound_key() has to take it from the installation
    // settings.
    sound_pool::key.reset();
    {
        // Settings without a sound key: the error has to name the missing setting, so that whoever
        // installs the game can find it.
        ScopedInstallSettings settings({{"server_port", "3030"}});
        try {
            sound_pool::sound_key();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("sound_key"), std::string::npos);
        }
    }
    {
        // A key of the wrong length is refused, and the message must not repeat its value.
        ScopedInstallSettings settings({{"sound_key", "tooshort"}});
        try {
            sound_pool::sound_key();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find("tooshort"), std::string::npos);  // never shown
        }
    }
    ScopedInstallSettings settings({{"sound_key", test_sound_key}});
    EXPECT_EQ(sound_pool::sound_key(), test_sound_key);
    write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.1));
    sound_pool::sound s;
    s.load("sounds/a.ogg", true);
    EXPECT_TRUE(s.has_stream());
}

// Cross-checks against the OpenSSL command line, an independent implementation.
int run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

// The command line takes its key in hex. The unsigned char matters: a byte of 0x80 or more held as
// a signed char would give a negative index. The letter k, 0x6b, becomes "6b".
std::string hex(const std::string& k) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : k) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

TEST_F(Cache, OpenSslEncryptedFilesDecryptAndOursDecryptWithOpenSsl) {
    // Without the command there is nothing to compare with, so the test is skipped and not failed.
    if (run("openssl version > /dev/null") != 0) GTEST_SKIP() << "no openssl command";
    // Theirs, ours to read: a .bin made by the command line plays.
    auto plain = w::encode(w::tone(440, 0.25));
    // With -nopad the command accepts whole blocks only, so the sound is filled up with zeros
    // first. The entry can then be compared with plain in full.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const auto plain_path = root / "plain.ogg";
    w::write_file(plain_path.string(), plain);
    const auto bin = root / "game" / "sounds" / "theirs.bin";
    ASSERT_EQ(run("openssl enc -aes-128-ecb -nopad -K " + hex(test_sound_key) + " -in '" + plain_path.string() +
                  "' -out '" + bin.string() + "'"),
              0);
    const std::string entry = sound_pool::get_cached_decrypted_audio("sounds/theirs.ogg");
    EXPECT_EQ(bytes_of(entry), plain);
    sound_pool::sound s;
    s.load("sounds/theirs.ogg", true);
    // 0.25 s is 11025 samples, so 22050: the zeros after the sound add nothing to its length.
    EXPECT_EQ(s.handle.get_length(), uint64_t(0.25 * 44100) * 2);
    // Ours, theirs to read.
    const auto ours = root / "ours.bin";
    const auto back = root / "back.ogg";
    w::write_encrypted(ours.string(), plain, test_sound_key);
    ASSERT_EQ(run("openssl enc -d -aes-128-ecb -nopad -K " + hex(test_sound_key) + " -in '" + ours.string() +
                  "' -out '" + back.string() + "'"),
              0);
    EXPECT_EQ(bytes_of(back), plain);
    // And a known answer: FIPS-197 appendix C.1 (AES-128).
    const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
    std::vector<uint8_t> block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::vector<uint8_t> expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                           0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    // A single block in both directions, so a mistake shared by our own writer and reader cannot
    // cancel itself out.
    EXPECT_EQ(audio::cipher::encrypt_ecb(block, key), expected);
    EXPECT_EQ(audio::cipher::decrypt_ecb(expected, key), block);
}

}  // namespace

TEST_F(Cache, APlayedSoundPlaysAgainFromMemoryEvenWhenItsEntryIsGone) {
    write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.2));
    sound_pool::sound first;
    first.load("sounds/a.ogg", true);
    first.close();
    audio::render(512);
    // With its entries gone from disk, the sound can only be had from memory or by decrypting and
    // decoding it again.
    for (const auto& e : entries()) fs::remove(e);
    const auto before = audio::get_stats();
    sound_pool::sound again;
    again.load("sounds/a.ogg", true);
    EXPECT_EQ(again.handle.get_length(), uint64_t(0.2 * 44100) * 2);
    // The count of decodes has not moved, so the second load took the samples kept from the first.
    EXPECT_EQ(audio::get_stats().decodes, before.decodes);
    // A caller that opens the entry itself gets it back.
    const std::string path = sound_pool::get_cached_decrypted_audio("sounds/a.ogg");
    EXPECT_TRUE(fs::is_regular_file(path));
    // A removed sound file is missing at once, whatever was kept of it.
    fs::remove(root / "game" / "sounds" / "a.bin");
    sound_pool::sound gone;
    EXPECT_THROW(gone.load("sounds/a.ogg", true), sound_pool::file_not_found);
}

TEST_F(Cache, WithinALookBatchAFileIsLookedAtOnce) {
    const auto bin = root / "game" / "sounds" / "a.bin";
    write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.2));
    // The batch's first look holds while the batch lasts less than the looks' age limit (50 ms
    // of real time): a round that a busy machine stretched beyond it shows nothing and is run
    // again.
    bool shown = false;
    for (int round = 0; round < 100 && !shown; ++round) {
        // An earlier round that took too long has already removed the file, so it is written again
        // before the next try.
        if (!fs::exists(bin)) write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.2));
        sound_pool::look_batch batch;
        const auto t0 = std::chrono::steady_clock::now();
        const bool first = sound_pool::look_at("sounds/a.bin").exists;
        fs::remove(bin);
        const bool held = sound_pool::look_at("sounds/a.bin").exists;
        // The batch keeps an answer for each path; holding a.bin does not make another name exist.
        const bool other = sound_pool::look_at("sounds/b.bin").exists;
        bool nested;
        {
            sound_pool::look_batch inner;  // nested: still the same batch
            nested = sound_pool::look_at("sounds/a.bin").exists;
        }
        // The end of the inner batch must not end the outer one, or this look would go to the disk
        // and miss the file.
        const bool after_nested = sound_pool::look_at("sounds/a.bin").exists;
        // Twenty milliseconds keep well under the 50 ms limit. The results are judged only after
        // this check, so a slow round fails nothing.
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(20)) continue;
        shown = true;
        EXPECT_TRUE(first);
        EXPECT_TRUE(held) << "the batch's first look holds";
        EXPECT_FALSE(other);
        EXPECT_TRUE(nested);
        EXPECT_TRUE(after_nested);
        // A batch that lasts looks again.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        // Still inside the same batch, but 80 ms on, past the age limit: the removal is seen now.
        EXPECT_FALSE(sound_pool::look_at("sounds/a.bin").exists);
        write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.2));
    }
    EXPECT_TRUE(shown) << "no round ran within 20 ms";
    EXPECT_TRUE(sound_pool::look_at("sounds/a.bin").exists);
    fs::remove(bin);
    EXPECT_FALSE(sound_pool::look_at("sounds/a.bin").exists) << "outside a batch every look is new";
}

TEST_F(Cache, EachPacketUsesTheCacheFolderSetBeforeIt) {
    write_encrypted_sound(root / "game", "sounds/a.ogg", w::tone(440, 0.1));
    {
        sound_pool::look_batch packet;
        EXPECT_EQ(fs::path(sound_pool::get_cached_decrypted_audio("sounds/a.ogg")).parent_path(), cache_dir);
        // The other spelling of the name, within the same packet, leads to the same folder.
        EXPECT_EQ(fs::path(sound_pool::get_cached_decrypted_audio("sounds\\a.ogg")).parent_path(), cache_dir);
    }
    for (const char* other : {"cache2", "cache3"}) {
        // Set before the batch begins and undone after it ends, since locals go in reverse order.
        // Each packet therefore sees one cache folder from start to finish.
        ScopedEnv moved{"XDG_CACHE_HOME", (root / other).string()};
        sound_pool::look_batch packet;
        const fs::path entry = sound_pool::get_cached_decrypted_audio("sounds/a.ogg");
        EXPECT_EQ(entry.parent_path(), root / other / "harrowmere" / "audio_cache");
        EXPECT_TRUE(fs::is_regular_file(entry));
    }
    // Both moved settings are undone by now, so a new packet is back at the first cache folder.
    sound_pool::look_batch packet;
    EXPECT_EQ(fs::path(sound_pool::get_cached_decrypted_audio("sounds/a.ogg")).parent_path(), cache_dir);
}
