// Lines about faults that outside data caused (a server's commands, a map text, a message log
// that cannot be written): each on its stream and in the client's trace, but only a few a
// second. A flood of faults writes its first lines, then how many lines it left out, and fewer
// and fewer lines the longer it lasts.
#pragma once

#include <cstdint>
#include <string>

namespace fault_log {

enum class stream { out, err };

// The most lines each stream takes within one second; the rest are counted. While the faults
// go on, the next lines come after two seconds, then four, and so on up to a minute.
inline constexpr int lines_per_second = 5;

// Writes "harrowmere: " + text on the stream and text in the trace, unless this second's
// lines are used up.
void report(const std::string& text, stream where = stream::err);

// Writes the count of the lines left out once their stretch of time is over. The per-frame
// tick calls it on every pass, so a flood that stops is still counted.
void flush();

// Lines left out since the last count was written (for tests).
uint64_t left_out(stream where);

// Forgets every count and second (for tests).
void reset();

}  // namespace fault_log
