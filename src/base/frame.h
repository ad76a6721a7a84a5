// The frame clock: fixed simulation steps, smoothing sub-steps and the frame
// cap, kept as plain arithmetic so it can be tested without a window.
#pragma once

inline constexpr double FIXED_STEP = 1.0 / 60.0;

struct FrameClock {
    double frame_start = 0; // seconds on the window clock
    double acc_fixed = 0;   // time not yet simulated in fixed steps
    double acc_step = 0;    // time not yet covered by sub-steps
};

// Starts a frame at now and returns its dt.
double frame_begin(FrameClock* clock, double now);

// Adds dt to both accumulators (only while the world is simulated).
void frame_accumulate(FrameClock* clock, double dt);

// Takes one fixed step of 1/60 s if the accumulator holds one.
bool frame_take_fixed(FrameClock* clock);

// The sub-step size for a frame: min(dt, 1/60).
double frame_substep_size(double dt);

// Takes one sub-step of the given size if the accumulator holds one.
bool frame_take_substep(FrameClock* clock, double step);

// Seconds the frame cap sleeps for, given the time now (0 when vsync <= 1 or
// the frame already took long enough).
double frame_cap_sleep(int vsync, double frame_start, double now);

// One frame of simulation: while the world is shown, dt is added to both
// accumulators, then every whole fixed step runs fixed(), then every whole
// sub-step of min(dt, 1/60) runs sub(step). A menu leaves the accumulators as
// they are, so coming back to the game does not replay the time spent there.
template <typename Fixed, typename Sub>
void frame_simulate(FrameClock* clock, double dt, bool render_world, Fixed&& fixed, Sub&& sub) {
    if (!render_world) return;
    frame_accumulate(clock, dt);
    while (frame_take_fixed(clock)) fixed();
    double step = frame_substep_size(dt);
    while (frame_take_substep(clock, step)) sub(step);
}

// Seconds on a steady clock since its first use: the clock modules start with
// until main hands them the window clock (tests keep it or put their own in).
float frame_clock_seconds();

// Frames per second for a frame of dt seconds; previous when dt is not positive.
int frame_fps(double dt, int previous);
