// The server's data literals: any text is read as plain data or refused, never more.
#include <cstdint>
#include <string>

#include "net/literal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        value::Value v = net::read_literal(text);
        (void)(v == v);
    } catch (const net::LiteralError&) {
    }
    return 0;
}
