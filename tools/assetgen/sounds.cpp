// The sound clips: short mono 16-bit WAV files synthesised from seeded noise,
// filters and oscillators, each named for what it sounds like.

#include "assetgen.h"
#include "synth.h"

#include "base/assets.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <sndfile.h>

namespace assetgen {
namespace {

using namespace synth;

// ---------------------------------------------------------------- primitives

// Noise through a filter whose cutoff may follow the time, scaled by an envelope.
void add_noise(Clip& c, Rng& rng, float t0, float t1, Biquad::Kind kind, float q, float amp,
               const std::function<float(float)>& freq, const std::function<float(float)>& envelope) {
    // The filter starts at freq(0) and is retuned when the clip index is a multiple of 16, which
    // saves calls to freq and set. Both functions get seconds since t0, not clip time. Samples are
    // added to what is already there, so layers stack, and a t1 beyond the clip is cut at its end.
    // One noise value is drawn per sample, so changing the length of a layer also changes the
    // noise of the layers after it.
    Biquad filter(kind, freq(0), q);
    for (size_t i = Clip::index(t0); i < std::min(c.size(), Clip::index(t1)); i++) {
        const float t = Clip::time(i) - t0;
        if ((i & 15) == 0) filter.set(freq(t), q);
        c.s[i] += filter(rng.noise()) * envelope(t) * amp;
    }
}

// A sine whose pitch glides from f0 towards f1, decaying with tau.
void add_tone(Clip& c, float t0, float f0, float f1, float glide, float tau, float amp, float attack = 0.002f) {
    Oscillator osc;
    // After seven tau an exponential decay is down to about 0.001 of its start, so the rest is not
    // worth computing.
    const float t1 = t0 + tau * 7;
    for (size_t i = Clip::index(t0); i < std::min(c.size(), Clip::index(t1)); i++) {
        const float t = Clip::time(i) - t0;
        // In one glide time the pitch covers 63 percent of the way to f1: from 90 to 32 Hz with
        // glide 0.08, it is near 53 Hz after 0.08 s. With f0 equal to f1 the glide has no effect,
        // but it still divides and must not be 0.
        const float f = f1 + (f0 - f1) * std::exp(-t / glide);
        c.s[i] += osc.sine(f) * attack_decay(t, attack, tau) * amp;
    }
}

// A short mechanical click: a noise tick and two ringing partials.
void add_click(Clip& c, Rng& rng, float t0, float freq, float tau, float amp) {
    add_noise(c, rng, t0, t0 + 0.01f, Biquad::HIGHPASS, 0.7f, amp * 0.8f, [](float) { return 2500.0f; },
              [](float t) { return decay(t, 0.0012f); });
    // Both partials hold their pitch, so the glide of 1 is arbitrary. The ratio 1.53 is not a
    // whole number, which makes the pair sound like a struck object rather than a note, and the
    // upper partial dies away sooner.
    add_tone(c, t0, freq, freq, 1, tau, amp * 0.6f, 0.0005f);
    add_tone(c, t0, freq * 1.53f, freq * 1.53f, 1, tau * 0.6f, amp * 0.35f, 0.0005f);
}

// A low body knock: falling pitch plus dull noise.
void add_thud(Clip& c, Rng& rng, float t0, float freq, float tau, float amp) {
    // The knock drops quickly to its resting pitch and the noise cutoff follows that pitch: for
    // freq 55 the tone falls from 88 to 55 Hz under noise filtered at 275 Hz. The noise fades
    // faster than the tone, so the tail is mostly tone.
    add_tone(c, t0, freq * 1.6f, freq, 0.015f, tau, amp);
    add_noise(c, rng, t0, t0 + tau * 6, Biquad::LOWPASS, 0.8f, amp * 0.7f, [=](float) { return freq * 5; },
              [=](float t) { return attack_decay(t, 0.001f, tau * 0.6f); });
}

// Rising sine blips, as air bubbles in water make.
void add_bubbles(Clip& c, Rng& rng, float t0, float t1, int count, float amp) {
    for (int i = 0; i < count; i++) {
        // Separate declarators fix the order of the three random draws. Only the start is kept
        // within t0 to t1, so a bubble can run up to 0.04 s past t1.
        const float start = rng.range(t0, t1), f = rng.range(350, 1100), len = rng.range(0.015f, 0.04f);
        Oscillator osc;
        for (size_t k = Clip::index(start); k < std::min(c.size(), Clip::index(start + len)); k++) {
            const float t = Clip::time(k) - start;
            // Half a sine wave, squared below, is zero at both ends of the bubble, so it starts
            // and stops without a click. Meanwhile the pitch rises to 2.5 times f, and a random
            // gain per sample roughens the tone.
            const float env = std::sin(float(M_PI) * t / len);
            c.s[k] += osc.sine(f * (1 + 1.5f * t / len)) * env * env * amp * rng.range(0.5f, 1.0f);
        }
    }
}

// A voiced sound: a sawtooth at a gliding pitch through three formants.
void add_voice(Clip& c, Rng& rng, float t0, float t1, float f_start, float f_end, const float formants[3],
               const std::function<float(float)>& envelope, float amp) {
    Oscillator osc;
    // The three filters run side by side on the same source, and the weights below make the higher
    // formants quieter. The formants array must hold three frequencies.
    Biquad f1(Biquad::BANDPASS, formants[0], 5), f2(Biquad::BANDPASS, formants[1], 6), f3(Biquad::BANDPASS, formants[2], 8);
    Biquad breath(Biquad::BANDPASS, 1800, 0.8f);
    const float length = t1 - t0;
    for (size_t i = Clip::index(t0); i < std::min(c.size(), Clip::index(t1)); i++) {
        const float t = Clip::time(i) - t0;
        const float pitch = f_start + (f_end - f_start) * (t / length);
        // The pitch moves in a straight line from f_start to f_end with a wobble of 1 percent.
        // Noise mixed into the source passes through the formants, while the breath layer draws
        // its own noise and bypasses them.
        const float x = osc.saw(pitch * (1 + 0.01f * std::sin(TAU * 6 * t))) + 0.3f * rng.noise();
        const float voiced = f1(x) * 1.0f + f2(x) * 0.6f + f3(x) * 0.25f;
        c.s[i] += (voiced + breath(rng.noise()) * 0.15f) * envelope(t) * amp;
    }
}

// A gunshot: supersonic crack, muzzle blast with a closing filter, low boom
// and a tail with one echo.
Clip gunshot(Rng& rng, float length, float blast_tau, float boom_freq, float tail_tau, float weight) {
    // The weight scales the blast, boom and tail but not the crack, so a heavier gun gains body
    // without a sharper attack.
    Clip c(length);
    add_noise(c, rng, 0, 0.03f, Biquad::HIGHPASS, 0.7f, 1.0f, [](float) { return 2200.0f; },
              [](float t) { return decay(t, 0.004f); });
    // The cutoff falls from 4500 Hz towards 300 Hz a little faster than the blast fades: with
    // blast_tau 0.09 it is near 1845 Hz after 0.072 s.
    add_noise(c, rng, 0, length, Biquad::LOWPASS, 0.9f, 1.6f * weight,
              [=](float t) { return 300 + 4200 * std::exp(-t / (blast_tau * 0.8f)); },
              [=](float t) { return attack_decay(t, 0.0008f, blast_tau); });
    add_tone(c, 0, boom_freq * 2, boom_freq, 0.02f, blast_tau, 0.9f * weight);
    add_noise(c, rng, 0.01f, length, Biquad::LOWPASS, 0.7f, 0.45f * weight, [](float) { return 600.0f; },
              [=](float t) { return attack_decay(t, 0.02f, tail_tau); });
    const size_t delay = Clip::index(0.11f);
    // Going backwards means c.s[i - delay] has not yet received its own echo, so there is exactly
    // one repeat. A forward loop would feed echoes into later echoes.
    for (size_t i = c.size(); i-- > delay;) c.s[i] += c.s[i - delay] * 0.22f;
    // Clipping comes last because the stacked layers and the echo can add up to well over full
    // scale.
    for (float& v : c.s) v = soft_clip(v * 1.5f);
    return c;
}

// ---------------------------------------------------------------- the clips

Clip footstep(Rng& rng, int variant) {
    // Variants 0 to 3 shift the same recipe: the knock goes from 85 to 121 Hz, the grit from 700
    // to 1240 Hz, and the second, brighter scrape starts between 28 and 46 ms.
    Clip c(0.2f);
    add_thud(c, rng, 0, 85.0f + 12 * variant, 0.025f, 0.7f);
    const float grit = 700.0f + 180 * variant;
    add_noise(c, rng, 0.002f, 0.2f, Biquad::BANDPASS, 0.9f, 1.4f, [=](float) { return grit; },
              [](float t) { return attack_decay(t, 0.003f, 0.03f); });
    add_noise(c, rng, 0.028f + 0.006f * variant, 0.2f, Biquad::BANDPASS, 1.2f, 0.7f, [=](float) { return grit * 1.6f; },
              [](float t) { return attack_decay(t, 0.002f, 0.02f); });
    return c;
}

Clip wade(Rng& rng, int variant) {
    Clip c(0.42f);
    // The sine argument stops at 3, just short of pi, so the cutoff rises and comes nearly all the
    // way back. For variant 0 it goes from 500 to 1400 Hz near 0.13 s and rests at about 627 Hz
    // from 0.25 s on. The envelope flutters between half and full strength, like churning water.
    add_noise(c, rng, 0, 0.42f, Biquad::BANDPASS, 1.1f, 1.5f,
              [=](float t) { return 500 + (900 + 150 * variant) * std::sin(std::fmin(t / 0.25f, 1.0f) * 3.0f); },
              [](float t) { return attack_decay(t, 0.04f, 0.1f) * (0.75f + 0.25f * std::sin(TAU * 23 * t)); });
    add_bubbles(c, rng, 0.03f, 0.3f, 5 + variant, 0.25f);
    return c;
}

Clip jump(Rng& rng) {
    Clip c(0.25f);
    add_thud(c, rng, 0, 110, 0.02f, 0.5f);
    add_noise(c, rng, 0, 0.25f, Biquad::BANDPASS, 1.0f, 1.2f, [](float) { return 2600.0f; },
              [](float t) { return attack_decay(t, 0.004f, 0.025f); });
    // The rush of air starts after the push-off. Its half-sine envelope closes 0.2 s later, when
    // the band has moved from 700 to 1900 Hz; fmin holds the sine at its end, so it does not go on
    // into its negative half.
    add_noise(c, rng, 0.02f, 0.25f, Biquad::BANDPASS, 1.5f, 0.6f, [](float t) { return 700 + 6000 * t; },
              [](float t) { return std::sin(float(M_PI) * std::fmin(t / 0.2f, 1.0f)); });
    return c;
}

Clip land(Rng& rng) {
    Clip c(0.32f);
    // This knock would ring for 0.42 s, so the end of the clip cuts it short.
    add_thud(c, rng, 0, 55, 0.06f, 1.0f);
    add_noise(c, rng, 0.003f, 0.32f, Biquad::BANDPASS, 0.9f, 1.0f, [](float) { return 1400.0f; },
              [](float t) { return attack_decay(t, 0.002f, 0.035f); });
    return c;
}

Clip splash(Rng& rng, float length, float size) {
    Clip c(length);
    // The size lengthens the decays and strengthens the knock, and it sets the number of bubbles:
    // 10 for size 1.0 and 16 for 1.6.
    add_thud(c, rng, 0, 70, 0.04f * size, 0.5f * size);
    add_noise(c, rng, 0, length, Biquad::BANDPASS, 0.7f, 1.8f, [](float t) { return 900 + 2200 * std::exp(-t / 0.15f); },
              [=](float t) { return attack_decay(t, 0.006f, 0.12f * size); });
    // About 2 percent of the samples get a gain of 3.0 and the others 0.4, which scatters sharp
    // drops over a faint hiss. The generator is captured by reference, so these draws advance the
    // same sequence as the noise.
    add_noise(c, rng, 0.05f, length, Biquad::HIGHPASS, 0.7f, 0.25f, [](float) { return 3000.0f; },
              [&rng, size](float t) { return attack_decay(t, 0.05f, 0.15f * size) * (rng.uniform() < 0.02f ? 3.0f : 0.4f); });
    add_bubbles(c, rng, 0.05f, length * 0.8f, int(10 * size), 0.22f);
    return c;
}

Clip explosion(Rng& rng, bool water) {
    const float length = 1.5f;
    Clip c(length);
    add_noise(c, rng, 0, 0.05f, Biquad::HIGHPASS, 0.7f, water ? 0.3f : 1.2f, [](float) { return 1500.0f; },
              [](float t) { return decay(t, 0.008f); });
    // Under water the cutoff falls from 1040 to 140 Hz instead of from 2820 to 220 Hz, and the
    // crack above is a quarter as loud, so the blast sounds muffled.
    add_noise(c, rng, 0, length, Biquad::LOWPASS, 0.8f, 2.2f,
              [=](float t) { return (water ? 140 : 220) + (water ? 900 : 2600) * std::exp(-t / 0.12f); },
              [](float t) { return attack_decay(t, 0.004f, 0.32f); });
    add_tone(c, 0, 90, 32, 0.08f, 0.4f, 1.2f, 0.003f);
    add_noise(c, rng, 0.05f, length, Biquad::LOWPASS, 0.7f, 0.7f, [](float) { return 160.0f; },
              [](float t) { return attack_decay(t, 0.1f, 0.5f); });
    if (water) {
        // The column of water falls back as spray and drops.
        add_noise(c, rng, 0.08f, length, Biquad::BANDPASS, 0.6f, 1.1f, [](float) { return 1300.0f; },
                  [](float t) { return attack_decay(t, 0.12f, 0.4f); });
        add_bubbles(c, rng, 0.3f, 1.3f, 18, 0.15f);
    } else {
        // Debris pattering down.
        for (int i = 0; i < 10; i++) add_click(c, rng, rng.range(0.25f, 1.1f), rng.range(300, 900), 0.02f, rng.range(0.05f, 0.14f));
    }
    for (float& v : c.s) v = soft_clip(v * 1.3f);
    return c;
}

Clip grenade_bounce(Rng& rng) {
    Clip c(0.3f);
    // Each row is frequency, decay time and level. Higher partials are weaker and shorter, so the
    // ring grows duller as it fades, and the ratios are not whole numbers, as in struck metal.
    const float partials[][3] = {{1850, 0.06f, 0.5f}, {2910, 0.045f, 0.35f}, {4230, 0.03f, 0.25f}, {5600, 0.02f, 0.15f}};
    for (const auto& p : partials) add_tone(c, 0, p[0], p[0], 1, p[1], p[2], 0.0005f);
    add_thud(c, rng, 0, 160, 0.015f, 0.5f);
    return c;
}

Clip pin(Rng& rng) {
    Clip c(0.38f);
    // The scrape climbs from 4000 to 5080 Hz and fades to nothing at 0.09 s, exactly when the ring
    // and click begin. Moving one time means moving the others.
    add_noise(c, rng, 0, 0.09f, Biquad::BANDPASS, 2.5f, 0.9f, [](float t) { return 4000 + 12000 * t; },
              [](float t) { return std::sin(float(M_PI) * t / 0.09f); });
    add_tone(c, 0.09f, 3300, 3300, 1, 0.08f, 0.6f, 0.0005f);
    add_tone(c, 0.09f, 4950, 4950, 1, 0.05f, 0.3f, 0.0005f);
    add_click(c, rng, 0.09f, 2400, 0.01f, 0.4f);
    return c;
}

Clip fall_hurt(Rng& rng) {
    Clip c(0.5f);
    add_thud(c, rng, 0, 60, 0.05f, 0.8f);
    const float ugh[3] = {620, 1050, 2450};
    // The groan begins 20 ms after the knock, so the impact is heard first, and its pitch falls
    // from 175 to 105 Hz.
    add_voice(c, rng, 0.02f, 0.5f, 175, 105, ugh, [](float t) { return attack_decay(t, 0.025f, 0.12f); }, 0.9f);
    return c;
}

Clip death(Rng& rng) {
    Clip c(0.85f);
    const float ah[3] = {720, 1150, 2600};
    add_voice(c, rng, 0, 0.85f, 160, 78, ah, [](float t) { return attack_decay(t, 0.05f, 0.3f); }, 1.0f);
    // The body hits the ground while the falling voice is fading out.
    add_thud(c, rng, 0.55f, 70, 0.05f, 0.25f);
    return c;
}

Clip pickup(Rng&) {
    Clip c(0.6f);
    const float notes[] = {784.0f, 988.0f, 1319.0f}; // G5 B5 E6
    for (int i = 0; i < 3; i++) {
        // Notes start 80 ms apart but ring much longer, so they overlap into a chord. The octave
        // above adds a short, quiet sparkle to the start of each. The generator parameter is
        // unused and is there to fit the Maker signature.
        add_tone(c, i * 0.08f, notes[i], notes[i], 1, 0.18f, 0.5f, 0.003f);
        add_tone(c, i * 0.08f, notes[i] * 2, notes[i] * 2, 1, 0.08f, 0.12f, 0.003f);
    }
    return c;
}

Clip horn(Rng&) {
    const float length = 1.3f;
    Clip c(length);
    // Each saw needs its own oscillator, because an oscillator carries its phase from sample to
    // sample. Two play at 233.1 and 234.0 Hz and beat slowly against each other; the third is
    // about a major third higher.
    Oscillator a, b, d;
    Biquad tone(Biquad::LOWPASS, 1800, 1.2f);
    for (size_t i = 0; i < c.size(); i++) {
        const float t = Clip::time(i);
        const float vibrato = 1 + 0.004f * std::sin(TAU * 5.5f * t);
        // The fade-in takes 40 ms and the fade-out the last 250 ms. The filter runs before the
        // envelope, so its ringing is faded too.
        const float env = std::fmin(t / 0.04f, 1.0f) * std::fmin((length - t) / 0.25f, 1.0f);
        c.s[i] = tone(a.saw(233.1f * vibrato) + b.saw(293.7f * vibrato) + 0.5f * d.saw(234.0f * vibrato)) * env;
    }
    return c;
}

// The guns differ in numbers alone: the boom settles at 55 Hz here, at 95 Hz for the lighter,
// shorter smg and at 42 Hz for the shotgun.
Clip shot_semi(Rng& rng) { return gunshot(rng, 0.7f, 0.09f, 55, 0.22f, 1.0f); }
Clip shot_smg(Rng& rng) { return gunshot(rng, 0.32f, 0.035f, 95, 0.08f, 0.75f); }
Clip shot_shotgun(Rng& rng) { return gunshot(rng, 0.9f, 0.15f, 42, 0.32f, 1.25f); }

// A scrape of metal on metal, as a slide or a magazine moving.
void add_slide(Clip& c, Rng& rng, float t0, float t1, float freq, float amp) {
    // len is a divisor, so t1 must be later than t0. The band rises by 40 percent over the scrape,
    // and the half-sine envelope is silent at both ends.
    const float len = t1 - t0;
    add_noise(c, rng, t0, t1, Biquad::BANDPASS, 3.0f, amp, [=](float t) { return freq * (1 + 0.4f * t / len); },
              [=](float t) { return std::sin(float(M_PI) * std::fmin(t / len, 1.0f)); });
}

Clip reload_semi(Rng& rng) {
    // Times are seconds from the start of the clip, and its length leaves room for the last click:
    // 0.9 s plus seven times 0.02 s is 1.04 s.
    Clip c(1.05f);
    add_click(c, rng, 0.04f, 2200, 0.015f, 0.6f);        // magazine catch
    add_slide(c, rng, 0.08f, 0.24f, 1500, 0.35f);        // magazine out
    add_slide(c, rng, 0.42f, 0.54f, 1700, 0.35f);        // new magazine in
    add_click(c, rng, 0.55f, 1400, 0.025f, 0.9f);
    add_thud(c, rng, 0.55f, 180, 0.02f, 0.4f);
    add_click(c, rng, 0.8f, 2600, 0.012f, 0.6f);          // bolt back
    add_slide(c, rng, 0.81f, 0.88f, 2400, 0.25f);
    add_click(c, rng, 0.9f, 1800, 0.02f, 0.9f);           // bolt home
    return c;
}

Clip reload_smg(Rng& rng) {
    Clip c(0.95f);
    add_click(c, rng, 0.04f, 2500, 0.012f, 0.6f);
    add_slide(c, rng, 0.07f, 0.2f, 1800, 0.3f);
    // The second slide ends 10 ms before the click that seats it, so the two are heard as one
    // movement.
    add_slide(c, rng, 0.36f, 0.45f, 2000, 0.3f);
    add_click(c, rng, 0.46f, 1600, 0.02f, 0.9f);
    add_click(c, rng, 0.7f, 2900, 0.01f, 0.6f);
    add_click(c, rng, 0.79f, 2100, 0.018f, 0.85f);
    return c;
}

Clip reload_shotgun(Rng& rng) {
    Clip c(0.4f);
    add_slide(c, rng, 0.0f, 0.09f, 1300, 0.4f); // a shell pushed into the tube
    add_click(c, rng, 0.1f, 2400, 0.015f, 0.7f);
    add_thud(c, rng, 0.1f, 240, 0.015f, 0.35f);
    return c;
}

Clip cock(Rng& rng) {
    Clip c(0.45f);
    // Two strokes, each a scrape that ends in a click; the thud gives weight to the first, and the
    // second is pitched higher.
    add_slide(c, rng, 0.0f, 0.1f, 900, 0.4f);
    add_click(c, rng, 0.1f, 1600, 0.025f, 0.9f);
    add_thud(c, rng, 0.1f, 150, 0.02f, 0.4f);
    add_slide(c, rng, 0.17f, 0.26f, 1100, 0.4f);
    add_click(c, rng, 0.27f, 2000, 0.022f, 1.0f);
    return c;
}

Clip hit_ground(Rng& rng) {
    Clip c(0.28f);
    add_thud(c, rng, 0, 150, 0.02f, 0.7f);
    for (int i = 0; i < 14; i++) {
        const float t = rng.range(0.0f, 0.16f);
        // Later grains are quieter: the gain falls from 0.5 at 0 s to 0.1 at 0.16 s. The divisor
        // 0.2 must stay above the latest start, or the gain would turn negative.
        add_noise(c, rng, t, t + 0.02f, Biquad::BANDPASS, 1.5f, 0.5f * (1 - t / 0.2f), [](float) { return 900.0f; },
                  [](float tt) { return decay(tt, 0.004f); });
    }
    return c;
}

Clip hit_player(Rng& rng) {
    Clip c(0.22f);
    add_noise(c, rng, 0, 0.005f, Biquad::HIGHPASS, 0.7f, 0.5f, [](float) { return 2000.0f; },
              [](float t) { return decay(t, 0.001f); });
    add_noise(c, rng, 0, 0.22f, Biquad::LOWPASS, 0.9f, 1.4f, [](float) { return 700.0f; },
              [](float t) { return attack_decay(t, 0.002f, 0.03f); });
    // The falling tone gives the hit a body under the 5 ms snap and the dull noise.
    add_tone(c, 0, 180, 105, 0.02f, 0.04f, 0.8f);
    return c;
}

Clip build(Rng& rng) {
    Clip c(0.22f);
    add_click(c, rng, 0, 980, 0.02f, 0.5f);
    // The slight fall from 420 to 400 Hz makes the tone sound like a tap rather than a beep.
    add_tone(c, 0, 420, 400, 0.05f, 0.045f, 0.6f, 0.001f);
    add_thud(c, rng, 0, 120, 0.02f, 0.5f);
    return c;
}

Clip woosh(Rng& rng) {
    Clip c(0.36f);
    // Brightness and loudness peak together at 0.16 s, when the band reaches 2700 Hz. Squaring the
    // sine makes the sound swell and fade more gently than the band moves.
    add_noise(c, rng, 0, 0.36f, Biquad::BANDPASS, 1.8f, 1.5f,
              [](float t) { return 500 + 2200 * std::sin(float(M_PI) * std::fmin(t / 0.32f, 1.0f)); },
              [](float t) {
                  const float s = std::sin(float(M_PI) * std::fmin(t / 0.32f, 1.0f));
                  return s * s;
              });
    return c;
}

Clip whack(Rng& rng) {
    Clip c(0.38f);
    // Rows are frequency, decay time and level, as in grenade_bounce, but lower and longer.
    const float partials[][3] = {{520, 0.12f, 0.5f}, {1310, 0.08f, 0.35f}, {2150, 0.05f, 0.25f}, {3470, 0.03f, 0.12f}};
    for (const auto& p : partials) add_tone(c, 0, p[0], p[0], 1, p[1], p[2], 0.0008f);
    add_thud(c, rng, 0, 110, 0.025f, 0.8f);
    return c;
}

Clip beep(Rng&, float freq) {
    Clip c(0.15f);
    Oscillator osc;
    for (size_t i = 0; i < c.size(); i++) {
        const float t = Clip::time(i);
        // Fades of 5 ms and 30 ms avoid clicks at the ends. The 0.15 is the clip length and must
        // change together with it.
        const float env = std::fmin(t / 0.005f, 1.0f) * std::fmin((0.15f - t) / 0.03f, 1.0f);
        c.s[i] = (osc.sine(freq) + 0.15f * std::sin(3 * TAU * freq * t)) * env;
    }
    return c;
}

Clip tool_switch(Rng& rng) {
    Clip c(0.16f);
    // The rustle lasts as long as its half-sine envelope, so it ends at zero. It covers the first
    // click, and the second follows alone.
    add_noise(c, rng, 0, 0.06f, Biquad::BANDPASS, 1.0f, 0.3f, [](float) { return 3000.0f; },
              [](float t) { return std::sin(float(M_PI) * t / 0.06f); });
    add_click(c, rng, 0.02f, 1800, 0.01f, 0.7f);
    add_click(c, rng, 0.075f, 1200, 0.012f, 0.5f);
    return c;
}

Clip dry_fire(Rng& rng) {
    Clip c(0.1f);
    add_click(c, rng, 0, 3000, 0.006f, 1.0f);
    // A weaker click 12 ms later is too close to be heard on its own and makes the snap sound like
    // a mechanism.
    add_click(c, rng, 0.012f, 1500, 0.008f, 0.4f);
    return c;
}

// A short brass fanfare with timpani, for the start of a match.
Clip intro(Rng& rng) {
    const float length = 3.2f;
    Clip c(length);
    struct Note {
        float start, length, freq;
    };
    // Four rising notes are followed by four that start together at 0.98 s as the closing chord.
    const Note notes[] = {{0.0f, 0.2f, 392.0f},  {0.2f, 0.2f, 523.3f},  {0.4f, 0.2f, 659.3f},  {0.6f, 0.35f, 784.0f},
                          {0.98f, 2.1f, 523.3f}, {0.98f, 2.1f, 659.3f}, {0.98f, 2.1f, 784.0f}, {0.98f, 2.1f, 1046.5f}};
    for (const Note& n : notes) {
        // New oscillators and a new filter for each note keep the state of one note from leaking
        // into the next.
        Oscillator a, b;
        Biquad brass(Biquad::LOWPASS, 800, 1.5f);
        for (size_t i = Clip::index(n.start); i < std::min(c.size(), Clip::index(n.start + n.length)); i++) {
            const float t = Clip::time(i) - n.start;
            const float env = std::fmin(t / 0.03f, 1.0f) * std::fmin((n.length - t) / 0.12f, 1.0f) * (0.6f + 0.4f * decay(t, 0.25f));
            // The cutoff follows the note: it opens from twice the pitch to nearly six times
            // within 50 ms, then settles towards four times. This bright start is what makes a
            // plain saw sound like brass.
            if ((i & 15) == 0) brass.set(n.freq * (2 + 4 * std::fmin(t / 0.05f, 1.0f) * (0.5f + 0.5f * decay(t, 0.4f))), 1.5f);
            // Vibrato waits for 0.3 s, so the three 0.2 s notes stay straight. The sine is at a
            // zero crossing then, so the pitch does not jump.
            const float vibrato = 1 + (t > 0.3f ? 0.004f * std::sin(TAU * 5 * t) : 0);
            // The second saw is 0.3 percent sharp, which thickens the tone.
            c.s[i] += brass(a.saw(n.freq * vibrato) + 0.6f * b.saw(n.freq * 1.003f * vibrato)) * env * 0.3f;
        }
    }
    // The drum hits fall on the first note, the top of the run and the chord.
    for (float t : {0.0f, 0.6f, 0.98f}) add_thud(c, rng, t, 98, 0.25f, 0.6f);
    // A little room.
    const size_t d1 = Clip::index(0.083f), d2 = Clip::index(0.131f);
    // Unlike the echo in gunshot, this loop runs forwards and reads samples that already hold
    // echoes, so they repeat. The gains add up to 0.43, below 1, so the repeats die away. Starting
    // at d2, the longer delay, keeps both indices inside the clip.
    for (size_t i = d2; i < c.size(); i++) c.s[i] += 0.25f * c.s[i - d1] + 0.18f * c.s[i - d2];
    for (float& v : c.s) v = soft_clip(v * 1.2f);
    return c;
}

// Blocks tumbling down and breaking apart.
Clip debris(Rng& rng) {
    Clip c(0.9f);
    add_noise(c, rng, 0, 0.9f, Biquad::BANDPASS, 0.9f, 0.5f, [](float) { return 700.0f; },
              [](float t) { return attack_decay(t, 0.01f, 0.3f); });
    for (int i = 0; i < 14; i++) {
        const float t = rng.range(0.0f, 0.7f);
        // Later pieces are quieter: the gain is 0.9 at 0 s and 0.2 at 0.7 s, the latest start.
        const float gain = 0.9f * (1 - t / 0.9f);
        add_click(c, rng, t, rng.range(220, 650), rng.range(0.02f, 0.04f), gain * 0.6f);
        add_thud(c, rng, t, rng.range(90, 160), 0.02f, gain * 0.5f);
    }
    return c;
}

Clip bounce(Rng& rng) {
    Clip c(0.15f);
    // Both layers start at 0, so the click gives the edge and the thud the weight of a single
    // knock.
    add_click(c, rng, 0, 320, 0.025f, 0.8f);
    add_thud(c, rng, 0, 130, 0.015f, 0.6f);
    return c;
}

Clip impact(Rng& rng) {
    Clip c(0.48f);
    add_thud(c, rng, 0, 50, 0.08f, 1.0f);
    add_noise(c, rng, 0, 0.48f, Biquad::LOWPASS, 0.8f, 1.1f, [](float) { return 1200.0f; },
              [](float t) { return attack_decay(t, 0.002f, 0.06f); });
    // Small fragments rattle within the first 0.2 s, on top of the knock and noise.
    for (int i = 0; i < 8; i++) add_click(c, rng, rng.range(0.01f, 0.2f), rng.range(400, 1000), 0.015f, 0.2f);
    for (float& v : c.s) v = soft_clip(v * 1.2f);
    return c;
}

// ---------------------------------------------------------------- WAV output

struct MemoryFile {
    std::vector<uint8_t> bytes;
    // Offset of the next read or write. It may lie beyond the end of bytes after a seek.
    sf_count_t position = 0;
};

// These five functions let libsndfile treat a MemoryFile as a file; the user pointer is the one
// given to sf_open_virtual.
sf_count_t mem_length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : sf_count_t(f->bytes.size());
    // Positions before the start are clamped to 0, but those past the end are kept; a later write
    // fills the gap with zeros.
    f->position = std::max<sf_count_t>(0, base + offset);
    return f->position;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // At or past the end this gives 0, which signals the end of the file.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, sf_count_t(f->bytes.size()) - f->position));
    std::memcpy(ptr, f->bytes.data() + f->position, size_t(n));
    f->position += n;
    return n;
}
sf_count_t mem_write(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // The buffer grows only when a write passes its end. Writes inside it overwrite in place,
    // which libsndfile needs when it goes back to update the header.
    if (size_t(f->position + count) > f->bytes.size()) f->bytes.resize(size_t(f->position + count));
    std::memcpy(f->bytes.data() + f->position, ptr, size_t(count));
    f->position += count;
    return count;
}
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

std::vector<uint8_t> encode_wav(const Clip& clip, const char* path) {
    // Samples are clamped before scaling, so loud ones flatten instead of wrapping round. Scaling
    // by 32767 keeps both signs symmetric: -1.0 gives -32767, and 0.5 gives 16383.5, rounded to
    // 16384.
    std::vector<short> pcm(clip.size());
    for (size_t i = 0; i < clip.size(); i++)
        pcm[i] = short(std::lround(std::clamp(clip.s[i], -1.0f, 1.0f) * 32767.0f));
    SF_VIRTUAL_IO io = {mem_length, mem_seek, mem_read, mem_write, mem_tell};
    // This must outlive the sf handle, which keeps a pointer to it until sf_close.
    MemoryFile file;
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    // There is no handle to ask after a failed open, so the null argument fetches the library's
    // last open error.
    if (!sf) fail("cannot encode '%s': %s", path, sf_strerror(nullptr));
    const sf_count_t written = sf_write_short(sf, pcm.data(), sf_count_t(pcm.size()));
    if (written != sf_count_t(pcm.size())) fail("cannot encode '%s': %s", path, sf_strerror(sf));
    // Closing finishes the header with the final sizes, so bytes may be taken only afterwards.
    if (sf_close(sf) != 0) fail("cannot encode '%s'", path);
    return file.bytes;
}

} // namespace

void write_sounds(Output& out) {
    using Maker = std::function<Clip(Rng&)>;
    struct Sound {
        Maker make;
        float peak;
    };
    // Keys must match the paths in SOUND_ASSETS exactly. Makers that need a variant or a size are
    // wrapped in lambdas; the others fit Maker directly.
    const std::map<std::string, Sound> sounds = {
        {"wav/footstep1.wav", {[](Rng& r) { return footstep(r, 0); }, 0.5f}},
        {"wav/footstep2.wav", {[](Rng& r) { return footstep(r, 1); }, 0.5f}},
        {"wav/footstep3.wav", {[](Rng& r) { return footstep(r, 2); }, 0.5f}},
        {"wav/footstep4.wav", {[](Rng& r) { return footstep(r, 3); }, 0.5f}},
        {"wav/wade1.wav", {[](Rng& r) { return wade(r, 0); }, 0.5f}},
        {"wav/wade2.wav", {[](Rng& r) { return wade(r, 1); }, 0.5f}},
        {"wav/wade3.wav", {[](Rng& r) { return wade(r, 2); }, 0.5f}},
        {"wav/wade4.wav", {[](Rng& r) { return wade(r, 3); }, 0.5f}},
        {"wav/jump.wav", {jump, 0.5f}},
        {"wav/land.wav", {land, 0.7f}},
        {"wav/waterjump.wav", {[](Rng& r) { return splash(r, 0.5f, 1.0f); }, 0.6f}},
        {"wav/waterland.wav", {[](Rng& r) { return splash(r, 0.7f, 1.6f); }, 0.75f}},
        {"wav/explode.wav", {[](Rng& r) { return explosion(r, false); }, 0.95f}},
        {"wav/waterexplode.wav", {[](Rng& r) { return explosion(r, true); }, 0.95f}},
        {"wav/grenadebounce.wav", {grenade_bounce, 0.6f}},
        {"wav/pin.wav", {pin, 0.6f}},
        {"wav/fallhurt.wav", {fall_hurt, 0.8f}},
        {"wav/pickup.wav", {pickup, 0.6f}},
        {"wav/horn.wav", {horn, 0.7f}},
        {"wav/semishoot.wav", {shot_semi, 0.95f}},
        {"wav/semireload.wav", {reload_semi, 0.7f}},
        {"wav/smgshoot.wav", {shot_smg, 0.9f}},
        {"wav/smgreload.wav", {reload_smg, 0.7f}},
        {"wav/shotgunshoot.wav", {shot_shotgun, 0.95f}},
        {"wav/shotgunreload.wav", {reload_shotgun, 0.7f}},
        {"wav/cock.wav", {cock, 0.75f}},
        {"wav/hitground.wav", {hit_ground, 0.7f}},
        {"wav/hitplayer.wav", {hit_player, 0.8f}},
        {"wav/build.wav", {build, 0.7f}},
        {"wav/woosh.wav", {woosh, 0.6f}},
        {"wav/whack.wav", {whack, 0.85f}},
        {"wav/death.wav", {death, 0.8f}},
        {"wav/beep1.wav", {[](Rng& r) { return beep(r, 880.0f); }, 0.5f}},
        {"wav/beep2.wav", {[](Rng& r) { return beep(r, 1318.5f); }, 0.5f}},
        {"wav/switch.wav", {tool_switch, 0.6f}},
        {"wav/empty.wav", {dry_fire, 0.6f}},
        {"wav/intro.wav", {intro, 0.85f}},
        {"wav/debris.wav", {debris, 0.8f}},
        {"wav/bounce.wav", {bounce, 0.6f}},
        {"wav/impact.wav", {impact, 0.9f}},
    };
    // SOUND_ASSETS decides what gets written. A path without a recipe ends the run, after earlier
    // clips have been written, while a recipe that no asset names is ignored.
    for (const SoundAsset& asset : SOUND_ASSETS) {
        const auto it = sounds.find(asset.path);
        if (it == sounds.end()) fail("no sound is synthesised for '%s'", asset.path);
        // The seed comes from the path alone, so adding or reordering assets leaves the other
        // clips' noise unchanged, while renaming one changes its own.
        Rng rng(hash_string(asset.path));
        Clip clip = it->second.make(rng);
        finish(clip, it->second.peak);
        out.write(asset.path, encode_wav(clip, asset.path));
    }
}

} // namespace assetgen
