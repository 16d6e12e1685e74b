/*
 * Asks the updater, or a check put in its place, whether start-up must end.
 */
#include "screens/update_check.h"

#include <utility>

#include "media/updater.h"

namespace screens {
namespace {
update_check replacement;
}

bool check_for_updates() {
    if (replacement) return replacement();
    // Every result but exit_now lets start-up go on.
    return updater::check_for_updates(updater::version_url()) == updater::check_result::exit_now;
}

update_check set_update_check(update_check check) { return std::exchange(replacement, std::move(check)); }

}  // namespace screens
