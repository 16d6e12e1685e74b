// Language-file lines and spoken texts from anywhere: compiling a key and translating a text
// never crashes and never runs away, whatever the key's pattern.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "state/v.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Input: a key, a NUL, a translation, a NUL, a text (missing parts are empty).
    std::string in(reinterpret_cast<const char*>(data), size);
    const size_t a = in.find('\0');
    const std::string key = in.substr(0, a);
    std::string translation, text;
    if (a != std::string::npos) {
        const size_t b = in.find('\0', a + 1);
        translation = in.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos) text = in.substr(b + 1);
    }
    auto pattern = translator::compile(key);
    if (auto pieces = pattern->match(text)) {
        if (pieces->size() != pattern->groups()) std::abort();
    }
    v::language = "Fuzz";
    v::t = translator::translator();
    v::t.name = "Fuzz";
    v::t.lang_data.set(key, translation);
    v::t.lang_data.set("%s %s", "%2 %1");
    (void)v::vertaal_tekst(text, v::language);
    (void)v::vertaal_tekst(key, v::language);
    return 0;
}
