// Placeholder until start-up lands with the program's shared list menu and its speech.
#include "screens/program.h"
#include "state/v.h"

namespace screens {

menu::Menu m;

void speak(const std::string& text) { v::speak(text); }

}  // namespace screens
