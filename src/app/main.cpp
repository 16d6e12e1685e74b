#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "state/state_loading.h"

int main() {
    // Every resource path (sounds/, languages/, harrowmere.conf) is relative to the program's
    // own folder.
    const std::string folder = platform::folders::program();
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) {
        std::fprintf(stderr, "Harrowmere: cannot enter the program folder %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return 1;
    }
    v::start();
    std::puts("Harrowmere: the game state is ready, but the start-up screens are not built yet; exiting.");
    return 0;
}
