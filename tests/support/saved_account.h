// The settings file of a player who chose English, accepted the rules and made an account, for a
// program folder and private home that the real program is then started with.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "screens/settings_file.h"
#include "state/v.h"
#include "support/desktop.h"
#include "support/temp_dir.h"

namespace test_support {

// Written by the game's own code in this process. The name and password are cleared again and the
// installation settings read afresh without the program folder, so that this process keeps none
// of the player's.
inline void save_account(const ProgramFolder& folder, const std::filesystem::path& home, const std::string& name,
                         const std::string& password) {
    ScopedEnv program_home("HARROWMERE_HOME", folder.root.string());
    ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    platform::install_settings::reload();
    v::get();
    v::language = "English";
    v::rules = 1;
    v::name = name;
    v::password = password;
    screens::save_data();
    v::name.clear();
    v::password.clear();
    ScopedEnv restore("HARROWMERE_HOME", "");
    platform::install_settings::reload();
}

}  // namespace test_support
