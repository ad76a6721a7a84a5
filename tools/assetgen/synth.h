// Building blocks for the synthesised sound clips: seeded noise, envelopes,
// oscillators and filters on float samples at one fixed rate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace assetgen::synth {

constexpr int RATE = 44100;
constexpr float TAU = 6.2831853f;

// xorshift64*: the same seed always gives the same noise.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
    float uniform() { // 0..1
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return float((state_ * 0x2545f4914f6cdd1dull) >> 40) / float(1 << 24);
    }
    float noise() { return uniform() * 2 - 1; }
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }

private:
    uint64_t state_;
};

struct Clip {
    std::vector<float> s;
    explicit Clip(float seconds) : s(size_t(seconds * RATE), 0.0f) {}
    size_t size() const { return s.size(); }
    static float time(size_t i) { return float(i) / RATE; }
    static size_t index(float seconds) { return size_t(std::fmax(0.0f, seconds) * RATE); }
};

inline float decay(float t, float tau) { return t < 0 ? 0 : std::exp(-t / tau); }
// Linear attack to 1, then exponential decay.
inline float attack_decay(float t, float attack, float tau) {
    if (t < 0) return 0;
    return t < attack ? t / attack : std::exp(-(t - attack) / tau);
}
inline float soft_clip(float x) { return std::tanh(x); }

// Biquad filters after the well-known audio-EQ cookbook formulas; the
// coefficients can be changed between samples for sweeps.
class Biquad {
public:
    enum Kind { LOWPASS, HIGHPASS, BANDPASS };
    Biquad(Kind kind, float freq, float q) : kind_(kind) { set(freq, q); }
    void set(float freq, float q) {
        freq = std::fmin(std::fmax(freq, 10.0f), RATE * 0.45f);
        const float w = TAU * freq / RATE, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        const float a0 = 1 + alpha;
        switch (kind_) {
        case LOWPASS:
            b0_ = (1 - c) / 2, b1_ = 1 - c, b2_ = (1 - c) / 2;
            break;
        case HIGHPASS:
            b0_ = (1 + c) / 2, b1_ = -(1 + c), b2_ = (1 + c) / 2;
            break;
        case BANDPASS:
            b0_ = alpha, b1_ = 0, b2_ = -alpha;
            break;
        }
        b0_ /= a0, b1_ /= a0, b2_ /= a0;
        a1_ = -2 * c / a0, a2_ = (1 - alpha) / a0;
    }
    float operator()(float x) {
        const float y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
        return y;
    }

private:
    Kind kind_;
    float b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A phase accumulator, so that swept frequencies stay continuous.
class Oscillator {
public:
    float sine(float freq) { return std::sin(advance(freq) * TAU); }
    float saw(float freq) { return advance(freq) * 2 - 1; }
    float square(float freq) { return advance(freq) < 0.5f ? 1.0f : -1.0f; }

private:
    float advance(float freq) {
        const float p = phase_;
        phase_ += freq / RATE;
        phase_ -= std::floor(phase_);
        return p;
    }
    float phase_ = 0;
};

// Scales the clip so that its loudest sample reaches peak, and fades its last
// milliseconds so it ends without a click.
inline void finish(Clip& clip, float peak) {
    const size_t fade = std::min(clip.size(), size_t(RATE / 200));
    for (size_t i = 0; i < fade; i++) clip.s[clip.size() - 1 - i] *= float(i) / fade;
    float loudest = 0;
    for (float v : clip.s) loudest = std::fmax(loudest, std::fabs(v));
    if (loudest > 0)
        for (float& v : clip.s) v *= peak / loudest;
}

} // namespace assetgen::synth
