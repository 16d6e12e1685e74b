// Sound names from the server and map texts: whatever the name, what the resolver gives is a
// plain relative path inside the sounds folder, or nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sound_pool/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const auto path = sound_pool::resolver::resolve(name);
    if (!path) return 0;
    const std::string& p = *path;
    if (p.rfind("sounds/", 0) != 0 || p.size() <= 7) std::abort();
    if (p.find('\\') != std::string::npos || p.find("//") != std::string::npos) std::abort();
    if (p.back() == '/') std::abort();
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f) std::abort();
    // No part is "." or "..".
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part == "." || part == ".." || part.empty()) std::abort();
        start = end + 1;
    }
    // Resolving again gives the same path.
    if (sound_pool::resolver::resolve(p) != path) std::abort();
    return 0;
}
