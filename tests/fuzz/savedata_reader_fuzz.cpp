// Feeds arbitrary bytes to the saved-data readers. Nothing may crash, leak or run away, and
// whatever reads must write and read back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/sd.h"
#include "state/text.h"

namespace {
void round_trip(const value::Value& v) {
    std::string again = sd::dumps(v);
    auto back = sd::loads(again);
    if (!back || text::repr(*back) != text::repr(v)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto v = sd::loads(in)) round_trip(*v);
    if (auto v = sd::loads_text(in)) round_trip(*v);
    (void)sd::read_record(in);
    return 0;
}
