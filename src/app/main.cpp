#include <cstdio>

int main() {
    std::puts("Harrowmere: the start-up screens are not built yet; nothing to run.");
    return 0;
}
