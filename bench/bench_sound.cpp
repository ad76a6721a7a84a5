// sound_update with 256 playing sources, and sound_create. The sources play on
// OpenAL Soft's loopback device, which mixes only when asked to, so they stay
// playing for as long as the benchmark needs. Every allocation of the process
// is counted while clips are played: in the steady state there is none.

#include "audio/sound.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
}

namespace {

std::atomic<long> allocations{0};

} // namespace

extern "C" void* malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* ptr, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}

namespace {

constexpr int RATE = 44100;

// A minute of tone: no source ends while it is measured.
std::string write_clip() {
    std::string path = "/tmp/bench_sound_" + std::to_string(getpid()) + ".wav";
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> pcm(60 * RATE);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<short>(8000 * sin(i * 0.0628));
    sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
    return path;
}

bool open_loopback() {
    auto open_device =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (!open_device) return false;
    ALCdevice* device = open_device(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, RATE, ALC_MONO_SOURCES, 1024, 0};
    if (!device || !sound_open(device, attributes, 10)) return false;
    std::string path = write_clip();
    for (int clip : {SOUND_SEMISHOOT, SOUND_FOOTSTEP1, SOUND_BEEP1})
        sound_load(&sounds[clip], path.c_str(), SOUND_ASSETS[clip].range);
    unlink(path.c_str());
    return true;
}

// Every player connected, walking in a circle.
bool pose(int id, float pos[3], float velocity[3]) {
    pos[0] = 256 + 20 * cosf(id * 0.1f);
    pos[1] = 40;
    pos[2] = 256 + 20 * sinf(id * 0.1f);
    velocity[0] = velocity[2] = 0.1f;
    velocity[1] = 0;
    return true;
}

const SoundListener LISTENER = {{256, 42, 256}, {0.05f, 0, 0}, 1.4f, 2.0f};

// A third of each shape: following a player, at a point, local.
void play(int i) {
    if (i % 3 == 0)
        sound_create(0, SOUND_FOOTSTEP1, i % 256, 256, 40, 256 + i * 0.1f);
    else if (i % 3 == 1)
        sound_create(0, SOUND_SEMISHOOT, -1, 200 + i * 0.5f, 38, 300);
    else
        sound_create(1, SOUND_BEEP1, -1, 0, 0, 0);
}

void stop_all() {
    for (int32_t i = 0; i < sound_sources.count; i++) alSourceStop(sound_sources.data[i].source);
    sound_update(LISTENER, pose);
}

void BM_sound_update_256(benchmark::State& state) {
    if (!open_loopback()) return state.SkipWithError("no OpenAL loopback device");
    for (int i = 0; i < 256; i++) play(i);
    if (sound_sources.count != 256) return state.SkipWithError("OpenAL gave fewer than 256 sources");
    for (auto _ : state) sound_update(LISTENER, pose);
    state.counters["sources"] = sound_sources.count;
    sound_close();
}
BENCHMARK(BM_sound_update_256)->Unit(benchmark::kMicrosecond);

// Bursts of 200 sounds, retired between bursts outside the timing.
void BM_sound_create(benchmark::State& state) {
    if (!open_loopback()) return state.SkipWithError("no OpenAL loopback device");
    const long start_allocations = allocations.load();
    constexpr int BURST = 200;
    for (int warm = 0; warm < 3; warm++) {
        for (int i = 0; i < BURST; i++) play(i);
        stop_all();
    }
    long counted = 0, played = 0;
    for (auto _ : state) {
        long before = allocations.load();
        for (int i = 0; i < BURST; i++) play(i);
        counted += allocations.load() - before;
        played += BURST;
        state.PauseTiming();
        if (sound_sources.count != BURST) state.SkipWithError("a sound got no source");
        stop_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(played);
    state.counters["allocations_at_start"] = static_cast<double>(start_allocations);
    state.counters["allocations_per_sound"] = played ? static_cast<double>(counted) / played : 0;
    sound_close();
}
BENCHMARK(BM_sound_create);

} // namespace
