// The loopback device of OpenAL Soft, for tests that listen to what the sound
// module plays: the test renders the mixed stereo output itself and measures it.
#pragma once

#include "audio/sound.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr int RATE = 44100;

// A folder of this test process for the clips it writes.
inline std::filesystem::path temp_dir() {
    static std::filesystem::path dir = [] {
        std::filesystem::path d =
            std::filesystem::temp_directory_path() / ("tarnwick_sound_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A mono 16-bit sine of 441 Hz at half scale.
inline std::string write_tone(const std::string& name, double seconds) {
    std::string path = (temp_dir() / name).string();
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<short> pcm(static_cast<size_t>(seconds * RATE));
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<short>(16384 * sin(2 * M_PI * 441 * i / RATE));
    sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(f);
    return path;
}

struct Level {
    double left, right; // RMS per channel
    double peak;
};

// The loopback device: the test pulls the mixed output itself.
struct Loopback {
    ALCdevice* device = nullptr;
    LPALCRENDERSAMPLESSOFT render_samples = nullptr;

    bool open(int volume) {
        auto open_device = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
            alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        render_samples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (!open_device || !render_samples) return false;
        device = open_device(nullptr);
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY, RATE, ALC_HRTF_SOFT, ALC_FALSE, 0};
        return device && sound_open(device, attributes, volume);
    }

    Level render(int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        render_samples(device, out.data(), frames);
        Level level = {};
        for (int i = 0; i < frames; i++) {
            level.left += out[2 * i] * out[2 * i];
            level.right += out[2 * i + 1] * out[2 * i + 1];
            level.peak = std::max({level.peak, fabs(double(out[2 * i])), fabs(double(out[2 * i + 1]))});
        }
        level.left = sqrt(level.left / frames);
        level.right = sqrt(level.right / frames);
        return level;
    }

    // Lets gain changes and the start of a sound settle, then measures.
    Level measure() {
        render(2048);
        return render(8192);
    }
};

