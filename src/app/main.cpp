#include "screens/program.h"

int main() { return screens::start_up(); }
