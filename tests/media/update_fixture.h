// A game folder, a work folder and a publisher key for the updater's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/updater.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/update_package.h"

namespace update_test {

namespace fs = std::filesystem;
using test_support::ZipMember;

// Every entry under a folder: its relative path, kind, mode and content.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string rel = fs::relative(it->path(), root).string();
        std::string kind = S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
        std::string value = kind + " " + std::to_string(st.st_mode & 07777);
        if (kind == "file") value += " " + test_support::read_file(it->path().string());
        out[rel] = value;
    }
    return out;
}

// The members of a sound package: the program, its data and a sound.
inline std::vector<ZipMember> good_members() {
    return {
        {"harrowmere.dist/", "", 0755},
        {"harrowmere.dist/harrowmere", "#!new program\n", 0755},
        {"harrowmere.dist/sounds/", "", 0755},
        {"harrowmere.dist/sounds/new.bin", std::string(3000, 'n'), 0644},
        {"harrowmere.dist/readme.txt", "version 1.58.0\n", 0644},
    };
}

class UpdateFixture : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    test_support::Scoped<test_support::ProcessesRecorder> processes;
    fs::path game = dir / "game";
    fs::path work = dir / "work";
    std::string zip = (dir / "work" / "harrowmere_update.zip").string();
    updater::install_location old_location;

    void SetUp() override {
        fs::create_directories(game / "sounds");
        fs::create_directories(work);
        test_support::write_file((game / "harrowmere").string(), "#!old program\n");
        fs::permissions(game / "harrowmere", fs::perms(0755));
        test_support::write_file((game / "harrowmere.conf").string(), "server_port = 3030\n");
        test_support::write_file((game / "sounds" / "old.bin").string(), "old sound");
        test_support::write_file((game / "harrowmere_update_helper").string(), "helper");
        test_support::write_file((game / "client_login_trace.log").string(), "played\n");
        old_location = updater::set_install_location({game.string(), (game / "harrowmere_update_helper").string()});
    }
    void TearDown() override { updater::set_install_location(old_location); }

    // The manifest of the archive at zip, signed by key, verified for version.
    updater::verified_manifest signed_manifest(const test_support::SigningKey& key,
                                               const std::string& version = "1.58.0") {
        std::string m = test_support::manifest_for(version, zip);
        return updater::verify_manifest(m, test_support::sign(key, m), key.public_text, version);
    }

    // The player's message of a failed installation, or "ok".
    std::string install(const updater::verified_manifest& m) {
        try {
            updater::install_update_zip(zip, m);
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

}  // namespace update_test

namespace update_test {
// One publisher key and one stranger's key for the whole test program.
inline const test_support::SigningKey& publisher_key() {
    static test_support::TempDir keys;
    static const test_support::SigningKey k = test_support::make_signing_key(keys.str(), "publisher");
    return k;
}
inline const test_support::SigningKey& stranger_key() {
    static test_support::TempDir keys;
    static const test_support::SigningKey k = test_support::make_signing_key(keys.str(), "stranger");
    return k;
}
}  // namespace update_test
