/*
 * Banks each frame's dt in two accumulators and pays it out in whole steps, leaving the remainder
 * for later frames; the cap and rate helpers keep no state.
 */
#include "base/frame.h"

#include <chrono>

#include <algorithm>
#include <cmath>

double frame_begin(FrameClock* clock, double now) {
    double dt = now - clock->frame_start;
    clock->frame_start = now;
    return dt;
}

void frame_accumulate(FrameClock* clock, double dt) {
    clock->acc_fixed += dt;
    clock->acc_step += dt;
}

bool frame_take_fixed(FrameClock* clock) {
    if (clock->acc_fixed < FIXED_STEP) return false;
    clock->acc_fixed -= FIXED_STEP;
    return true;
}

double frame_substep_size(double dt) { return std::min(dt, FIXED_STEP); }

bool frame_take_substep(FrameClock* clock, double step) {
    // A zero step would never drain the accumulator and the caller's loop would not end; the
    // negated test also rejects NaN.
    if (!(step > 0) || clock->acc_step < step) return false;
    clock->acc_step -= step;
    return true;
}

double frame_cap_sleep(int vsync, double frame_start, double now) {
    if (vsync <= 1) return 0;
    // At vsync 50 the budget is 20 ms, so a frame 15 ms in sleeps 5 ms.
    double budget = 1.0 / vsync;
    double elapsed = now - frame_start;
    return elapsed < budget ? budget - elapsed : 0;
}

int frame_fps(double dt, int previous) {
    // A zero dt (two frames within the clock's resolution) has no meaningful
    // rate; keep the last one instead of dividing by zero.
    if (!(dt > 0)) return previous;
    double fps = 1.0 / dt;
    // Converting a double beyond int's range is undefined, so the limit is tested before the cast.
    return fps >= 2147483647.0 ? 2147483647 : static_cast<int>(fps);
}

float frame_clock_seconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}
