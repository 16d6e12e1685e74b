/*
 * Turns error codes into text and remembers, for each thread, the code of the last error built
 * there. Both constructors compose their message from the code's description, plus any detail,
 * before their bodies record the code. Looking up a description touches no shared state, so it
 * needs no lock.
 */
#include "audio/engine.h"

#include <string>

namespace audio {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
// Cases written as bare numbers have no constant in err.
const char* error_description(int code) {
    switch (code) {
        case err::ok: return "all is OK";
        case err::mem: return "memory error";
        case err::fileopen: return "can't open the file";
        case err::driver: return "can't find a free/valid driver";
        case 4: return "the sample buffer was lost";
        case err::handle: return "invalid handle";
        case err::format: return "unsupported sample format";
        case err::position: return "invalid position";
        case err::init: return "the output has not been initialized";
        case 9: return "the output has not been started";
        case 10: return "SSL/HTTPS support isn't available";
        case 11: return "device needs to be reinitialized";
        case err::already: return "already initialized/paused/whatever";
        case err::notaudio: return "file does not contain audio";
        case err::nochan: return "can't get a free channel";
        case err::illtype: return "an illegal type was specified";
        case err::illparam: return "an illegal parameter was specified";
        case err::no3d: return "no 3D support";
        case 22: return "no EAX support";
        case err::device: return "illegal device number";
        case err::noplay: return "not playing";
        case err::freq: return "illegal sample rate";
        case err::notfile: return "the stream is not a file stream";
        case 29: return "no hardware voices available";
        case err::empty: return "the file has no sample data";
        case err::nonet: return "no internet connection could be opened";
        case err::create: return "couldn't create the file";
        case err::nofx: return "effects are not available";
        case err::notavail: return "requested data/action is not available";
        case err::decode: return "the channel is/isn't a \"decoding channel\"";
        case 39: return "a sufficient DirectX version is not installed";
        case err::timeout: return "connection timedout";
        case err::fileform: return "unsupported file format";
        case 42: return "unavailable speaker";
        case 43: return "invalid version";
        case err::codec: return "codec is not available/supported";
        case err::ended: return "the channel/file has ended";
        case err::busy: return "the device is busy";
        case 47: return "unstreamable file";
        case err::protocol: return "unsupported protocol";
        case err::denied: return "access denied";
        case err::redirects: return "too many redirects";
        // err::unknown (-1) has no case of its own and lands here like any unlisted number, so the
        // result is never null.
        default: return "some other mystery problem";
    }
}

namespace {
// One copy per thread, so a failure on one thread leaves the code another reads untouched.
thread_local int last_code = 0;
std::string error_text(int code) { return std::to_string(code) + ", " + error_description(code); }
}  // namespace

// Building the object records the code even if it is never thrown; copying one does not, since the
// implicit copy constructor skips this body.
error::error(int code) : std::runtime_error(error_text(code)), code_(code) { last_code = code; }

namespace {
// An empty detail adds no brackets and gives the plain text; code 2 with "intro.ogg" gives "2,
// can't open the file (intro.ogg)".
std::string error_text(int code, const std::string& detail) {
    std::string text = error_text(code);
    if (!detail.empty()) {
        text.append(" (");
        text.append(detail);
        text.push_back(')');
    }
    return text;
}
}  // namespace

error::error(int code, const std::string& detail) : std::runtime_error(error_text(code, detail)), code_(code) {
    last_code = code;
}

// Reading leaves the code in place.
int last_error_code() { return last_code; }

}  // namespace audio
