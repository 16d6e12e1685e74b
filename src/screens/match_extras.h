// The match loop's radar, tracking, buffer and chat keys and command keys: what the match loop
// hands each pass and each key press to, after its own movement, turning, aiming, firing,
// jumping and scope.
#pragma once

#include "platform/platform.h"

namespace screens {

// Once per pass of the match loop, after its own steps: the radar probe, the tracking beacon
// and arrival.
void match_extras_pass();

// One key-down of the pass's batch that the match loop's own keys did not take; true when it
// was handled.
bool match_extras_key(const platform::Event& ev);

}  // namespace screens
