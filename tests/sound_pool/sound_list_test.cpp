/*
 * These tests write a sound list file into a temporary package folder, construct the pool and
 * check either the list it holds or the way its start ends. Bytes go through one path: a value is
 * serialized, encrypted under the test key and written raw, and cases that need damaged input
 * enter that path later. A file that cannot be read or decrypted ends the start with status 1 and
 * a box, while one that decrypts to something other than a list gives an empty list. The last two
 * tests call the file-to-file decryption directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "audio/cipher.h"
#include "pool_fixture.h"
#include "sound_pool/package.h"
#include "state/sd.h"

using namespace pool_test;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class SoundList : public PoolFixture {
protected:
    // The base fixture is built first, so its dir is ready when this path is formed. The folder
    // itself is made in SetUp.
    test_support::ScopedEnv tmp{"TMPDIR", (dir / "tmp").string()};

    void SetUp() override {
        PoolFixture::SetUp();
        std::filesystem::create_directories(dir / "tmp");
    }
    // Takes any value, not just a list, so that a test can also store none under the key.
    void write_list(const value::Value& list) {
        value::Dict d;
        d.set(value::Value("sound_list"), list);
        write_raw(audio::cipher::encrypt_ecb(bytes_of(sd::dumps(value::Value(d))),
                                             test_support::test_sound_key));
    }
    // Opening the file empties it, so a second call replaces the first content. The stream closes
    // on return, which puts the bytes on disk before a pool is made.
    void write_raw(const std::vector<uint8_t>& data) {
        std::ofstream out(dir / "sounds" / "sound_list.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // Makes a pool as the package does; the status of the exit, or none when it went on.
    std::optional<int> make_pool(std::unique_ptr<sound_pool::sound_pool>& pool) {
        try {
            // When the constructor throws, the assignment does not happen and the caller's pointer
            // stays null.
            pool = std::make_unique<sound_pool::sound_pool>();
            return std::nullopt;
        } catch (const program_exit& e) {
            return e.status;
        }
    }
};

const char* const kCannotVerify = "Can't verify the sound package. Redownload the game to solve";

}  // namespace

TEST_F(SoundList, ReadsTheEncryptedList) {
    write_list(value::List{{"step1.ogg", "Shot.ogg", 7, "menuclick.ogg"}});
    std::unique_ptr<sound_pool::sound_pool> pool;
    ASSERT_EQ(make_pool(pool), std::nullopt);
    // Four entries go in and three come out: the number 7 is not a string and is passed over, the
    // rest keep their order.
    EXPECT_EQ(pool->sound_list, (std::vector<std::string>{"step1.ogg", "Shot.ogg", "menuclick.ogg"}));
    EXPECT_TRUE(pool->is_sound_in_list("Shot.ogg"));
    // The lookup is exact: neither another case nor a name without its extension matches.
    EXPECT_FALSE(pool->is_sound_in_list("shot.ogg"));
    EXPECT_FALSE(pool->is_sound_in_list("step1"));
    EXPECT_TRUE(box->shown.empty());
    // Decrypted in memory: no copy of the list anywhere.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

TEST_F(SoundList, MissingListEndsTheStartWithItsBox) {
    std::unique_ptr<sound_pool::sound_pool> pool;
    EXPECT_EQ(make_pool(pool), 1);  // a failure: the exit status says so
    EXPECT_EQ(pool, nullptr);
    ASSERT_EQ(box->shown.size(), 1u);
    EXPECT_EQ(box->shown[0].title, "Error");
    EXPECT_EQ(box->shown[0].text, kCannotVerify);
    EXPECT_EQ(speech->count(), 0u);
}

TEST_F(SoundList, UnreadableListEndsTheStartWithTheSameBox) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The first text has 17 bytes, one more than an AES block. The second case writes a good list
    // before dropping the key, so the key alone is at fault.
    const std::vector<Case> cases = {
        {"not whole blocks", [&] { write_raw(bytes_of("seventeen bytes!!")); }},
        {"no key", [&] {
             write_list(value::List{{"a.ogg"}});
             sound_pool::key.reset();
         }},
        {"a folder in its place", [&] { std::filesystem::create_directory(dir / "sounds" / "sound_list.dat"); }},
    };
    for (const Case& c : cases) {
        // An earlier case may have left a file, and the last leaves a folder; remove_all clears
        // either and accepts that nothing is there.
        std::filesystem::remove_all(dir / "sounds" / "sound_list.dat");
        // The "no key" case resets this shared key, so it is set again for each pass.
        sound_pool::key = test_support::test_sound_key;
        test_support::ScopedInstallSettings no_settings({});
        box->shown.clear();
        c.prepare();
        std::unique_ptr<sound_pool::sound_pool> pool;
        EXPECT_EQ(make_pool(pool), 1) << c.what;
        ASSERT_EQ(box->shown.size(), 1u) << c.what;
        EXPECT_EQ(box->shown[0].text, kCannotVerify) << c.what;
    }
}

TEST_F(SoundList, ListThatIsNotSavedDataIsEmptyAndNeverFatal) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The noise is 64 bytes, four whole blocks, and the empty file has none over. Both therefore
    // pass the length rule that 17 bytes break, and fail later, when the result is read as saved
    // data.
    const std::vector<Case> cases = {
        {"noise", [&] { write_raw(std::vector<uint8_t>(64, 0x5a)); }},
        {"empty file", [&] { write_raw({}); }},
        {"no sound_list key", [&] {
             value::Dict d;
             d.set(value::Value("other"), value::List{{"a.ogg"}});
             write_raw(audio::cipher::encrypt_ecb(bytes_of(sd::dumps(value::Value(d))),
                                                  test_support::test_sound_key));
         }},
        {"none under the key", [&] { write_list(value::Value()); }},
        {"wrong key", [&] {
             value::Dict d;
             d.set(value::Value("sound_list"), value::List{{"a.ogg"}});
             write_raw(audio::cipher::encrypt_ecb(bytes_of(sd::dumps(value::Value(d))),
                                                  "fedcba9876543210"));
         }},
    };
    for (const Case& c : cases) {
        c.prepare();
        std::unique_ptr<sound_pool::sound_pool> pool;
        ASSERT_EQ(make_pool(pool), std::nullopt) << c.what;
        EXPECT_TRUE(pool->sound_list.empty()) << c.what;
        // Two of the cases do name a.ogg in their file, under another key or another cipher key,
        // and it still cannot be played.
        EXPECT_TRUE(pool->play_stationary("sounds\\a.ogg") == -1) << c.what;
    }
    // The box is not cleared between cases, so this one check covers all five.
    EXPECT_TRUE(box->shown.empty());
}

TEST_F(SoundList, DecryptFileKeepsTheWholeLength) {
    // Two blocks, 32 bytes. Taking the last block for padding would lose text, and the comparison
    // would show it.
    const std::string plain = "0123456789abcdef0123456789ABCDEF";
    const auto cipher = audio::cipher::encrypt_ecb(bytes_of(plain), test_support::test_sound_key);
    write_raw(cipher);
    const std::string out = (dir / "tmp" / "plain").string();
    sound_pool::decrypt_file((dir / "sounds" / "sound_list.dat").string(), out,
                             test_support::test_sound_key);
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses keep the line from being read as a function declaration. Stream buffer
    // iterators also keep white space.
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, plain);
}

TEST_F(SoundList, DecryptFileGoesChunkByChunkAcrossTheWholeFile) {
    // FIPS-197 appendix C.1 (AES-128), block after block, over several 64 KiB chunks.
    const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
    const std::vector<uint8_t> plain_block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::vector<uint8_t> cipher_block = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                               0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    // Three chunks of 65,536 bytes make 196,608, which leaves 3,408 bytes, or 213 blocks, for the
    // last one.
    const size_t blocks = 12501;  // 200,016 bytes: three whole chunks and a part
    std::vector<uint8_t> data;
    for (size_t i = 0; i < blocks; ++i) data.insert(data.end(), cipher_block.begin(), cipher_block.end());
    write_raw(data);
    const auto out = dir / "tmp" / "plain";
    std::ofstream(out, std::ios::binary) << std::string(300000, 'x');  // emptied first
    sound_pool::decrypt_file((dir / "sounds" / "sound_list.dat").string(), out.string(), key);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), blocks * 16);
    // ECB treats each block alone, so equal cipher blocks give equal plain blocks wherever a chunk
    // ends. The assertion stops at the first bad block.
    for (size_t i = 0; i < blocks; ++i)
        ASSERT_TRUE(std::equal(plain_block.begin(), plain_block.end(), got.begin() + std::ptrdiff_t(i * 16)))
            << "block " << i;
}
