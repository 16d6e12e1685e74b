// Mixer throughput: renders 10 s offline in 512-frame periods with every voice playing, its pitch
// changing every period, an equaliser band on each and a reverb on half of them. The wall clock
// is printed as before; the thread's CPU time is what a loaded machine does not inflate.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/engine.h"
#include "audio/mix_kernels.h"
#include "audio/sound_writer.h"

namespace {

struct result {
    double realtime_x;
    double ns_per_voice_frame;
    double cpu_realtime_x;
    double cpu_ns_per_voice_frame;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

result run(int voices, int channels) {
    namespace w = audio::writer;
    w::wave src = w::noise(2.0, 44100, 0.3, 7);
    if (channels == 2) {
        w::wave st;
        st.channels = 2;
        for (float x : src.samples) {
            st.samples.push_back(x);
            st.samples.push_back(-x);
        }
        src = st;
    }
    auto bytes = std::make_shared<const std::vector<uint8_t>>(w::encode(src, w::format::wav_float));
    std::vector<audio::stream> streams;
    for (int i = 0; i < voices; ++i) {
        streams.push_back(audio::stream::from_memory(bytes, audio::flag::loop));
        audio::stream& s = streams.back();
        s.set_volume(0.05f);
        s.set_pan(float(i % 21 - 10) / 10.0f);
        audio::fx eq = s.add_fx(audio::fx_type::parametric_eq);
        eq.set_parameters(audio::eq_params{float(300 + 37 * i), 30.0f, -15.0f});
        if (i % 2 == 0) {
            audio::fx rv = s.add_fx(audio::fx_type::reverb);
            rv.set_parameters(audio::reverb_params{0.0f, -25.0f, float(300 + 10 * i), 0.86f});
        }
        s.play();
    }
    const int seconds = 10;
    const int total = seconds * audio::output_rate;
    std::vector<float> out(audio::max_period_frames * 2);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_seconds();
    int block = 0;
    for (int done = 0; done < total; done += audio::max_period_frames, ++block) {
        // The placement moves every sound's pitch as the listener walks.
        for (int i = 0; i < voices; ++i)
            streams[size_t(i)].set_frequency(float(44100.0 * (0.8 + 0.4 * std::fmod(0.013 * (block + i), 1.0))));
        audio::render(out.data(), audio::max_period_frames);
    }
    const double cpu = thread_cpu_seconds() - c0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double voice_frames = double(voices) * total;
    return {seconds / elapsed, elapsed * 1e9 / voice_frames, seconds / cpu, cpu * 1e9 / voice_frames};
}

}  // namespace

int main() {
    const result r64 = run(64, 1);
    const result r256 = run(256, 1);
    const result s256 = run(256, 2);
    std::printf("voices_64_realtime_x: %.1f\n", r64.realtime_x);
    std::printf("voices_256_realtime_x: %.1f\n", r256.realtime_x);
    std::printf("ns_per_voice_frame: %.2f ns\n", r256.ns_per_voice_frame);
    std::printf("voices_256_stereo_realtime_x: %.1f\n", s256.realtime_x);
    std::printf("ns_per_voice_frame_stereo: %.2f ns\n", s256.ns_per_voice_frame);
    std::printf("voices_256_cpu_realtime_x: %.2f\n", r256.cpu_realtime_x);
    std::printf("voices_256_stereo_cpu_realtime_x: %.2f\n", s256.cpu_realtime_x);
    std::printf("ns_per_voice_frame_cpu: %.2f ns\n", r256.cpu_ns_per_voice_frame);
    std::printf("ns_per_voice_frame_stereo_cpu: %.2f ns\n", s256.cpu_ns_per_voice_frame);
    std::printf("stereo_to_mono_cost_x: %.2f\n", s256.cpu_ns_per_voice_frame / r256.cpu_ns_per_voice_frame);
    // Each form of the mixer's loops this processor runs (the engine takes the last), on fewer
    // voices: the plain form is slow.
    const audio::detail::mix_kernels& chosen = audio::detail::kernels_in_use();
    std::vector<const audio::detail::mix_kernels*> forms = {&audio::detail::plain_kernels(),
                                                            &audio::detail::sse2_kernels()};
    if (const audio::detail::mix_kernels* k = audio::detail::avx2_kernels()) forms.push_back(k);
    for (const audio::detail::mix_kernels* k : forms) {
        audio::detail::use_kernels(*k);
        std::printf("voices_64_cpu_realtime_x_%s: %.2f\n", k->name, run(64, 1).cpu_realtime_x);
    }
    audio::detail::use_kernels(chosen);
    return 0;
}
