// Until the updater is built there is nothing to check: start-up goes straight on.
#include "screens/update_check.h"

namespace screens {

void check_for_updates() {}

}  // namespace screens
