// Placeholder until the match loop's radar, tracking, chat and command keys are built.
#include "screens/match_extras.h"

namespace screens {

void match_extras_pass() {}
bool match_extras_key(const platform::Event&) { return false; }

}  // namespace screens
