// Bytes from a web link: whatever a server sends, the stream decoder either refuses it with an
// error or gives whole stereo frames of finite samples, and never reads or writes out of bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/stream_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    audio::detail::stream_decoder d(audio::detail::memory_reader(std::move(bytes)));
    if (d.open() != 0) {
        if (d.error() == 0) std::abort();
        return 0;
    }
    std::vector<float> out;
    // Bounded: a few seconds of output is enough to reach every decoding path.
    for (int i = 0; i < 4096 && out.size() < 44100 * 2 * 8; ++i) {
        const size_t before = out.size();
        const bool more = d.decode(out);
        if (out.size() % 2 != 0) std::abort();
        if (more && out.size() == before) std::abort();
        if (!more) break;
    }
    for (float v : out)
        if (!std::isfinite(v)) std::abort();
    return 0;
}
