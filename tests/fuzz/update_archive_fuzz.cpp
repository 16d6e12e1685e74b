// Update archives from outside: whatever the bytes, the check either refuses the archive or
// gives plain relative paths, and unpacking them writes nothing outside the folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/zip_archive.h"

namespace {

// Feeds each fuzz input to the zip code as a real file: the bytes go to in.zip, which is opened,
// checked and, if accepted, unpacked into out, both inside one temporary folder. A thrown
// std::exception counts as a refusal and is swallowed, while a broken promise calls abort, so that
// the fuzzer records a crash.
struct Scratch {
    std::filesystem::path root;
    Scratch() {
        char pattern[] = "/tmp/harrowmere-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// Tests the path part by part: "a//b" fails on its empty middle part and "a/../b" on "..", while
// "a..b" passes because only a whole part is compared.
bool plain(const std::string& p) {
    if (p.empty() || p[0] == '/' || p.back() == '/') return false;
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so all runs in the process share one folder, removed at normal exit; an abort skips
    // the destructor and leaves the input behind.
    static Scratch scratch;
    const auto zip = scratch.root / "in.zip";
    const auto out = scratch.root / "out";
    // Files unpacked from the previous input must not be there when this one is unpacked.
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    try {
        platform::zip::archive a(zip.string());
        platform::zip::limits lim;
        lim.max_total_bytes = 1 << 20;
        auto entries = platform::zip::check(a, lim);
        for (const auto& e : entries)
            if (!plain(e.path)) std::abort();
        try {
            platform::zip::unpack(a, entries, out.string(), false);
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }
    // Nothing beside the archive and the output folder.
    for (const auto& e : std::filesystem::directory_iterator(scratch.root))
        if (e.path() != zip && e.path() != out) std::abort();
    return 0;
}
