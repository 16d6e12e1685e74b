// Cost of reading stopwatches: the loops read many timers on every pass.
#include <chrono>
#include <cstdio>
#include <vector>

#include "state/timer.h"

int main() {
    std::vector<timer::timer> timers(64);
    const int passes = 200000;
    volatile int64_t sink = 0;
    auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p)
        for (const timer::timer& t : timers) sink = sink + t.elapsed();
    auto end = std::chrono::steady_clock::now();
    double ns = std::chrono::duration<double, std::nano>(end - start).count() / (double(passes) * timers.size());
    std::printf("timer_elapsed: %.2f ns\n", ns);

    // A reading compared with a threshold, as the loops use it: the comparison also notes in the
    // pass log when it will turn.
    volatile int64_t threshold = 300;
    int64_t turned = 0;
    start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) {
        for (const timer::timer& t : timers) turned += t.elapsed() > threshold;
        timer::end_pass();
    }
    end = std::chrono::steady_clock::now();
    ns = std::chrono::duration<double, std::nano>(end - start).count() / (double(passes) * timers.size());
    std::printf("timer_elapsed_compared: %.2f ns\n", ns);
    sink = sink + turned;

    start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p)
        for (timer::timer& t : timers) t.restart();
    end = std::chrono::steady_clock::now();
    ns = std::chrono::duration<double, std::nano>(end - start).count() / (double(passes) * timers.size());
    std::printf("timer_restart: %.2f ns\n", ns);
    return 0;
}
