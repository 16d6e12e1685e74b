// Placeholder until the settings file is built: nothing is kept between runs.
#include "screens/settings_file.h"

namespace screens {

void save_data() {}
void read_data() {}

}  // namespace screens
