#include "screens/screens.h"

namespace screens {

// The main menu is not built yet: the program ends.
next main_menu() { return next::quit; }

}  // namespace screens
