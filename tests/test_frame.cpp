/*
 * Drives a FrameClock with made-up times and counts the steps it hands out, so no test waits on a
 * real clock. Each simulated frame goes through run_frame: frame_begin turns the new time into a
 * dt, then frame_simulate spends that dt through two callbacks, one for fixed steps and one for
 * sub steps. What is not spent stays in acc_fixed and acc_step, which some tests preset or compare
 * between frames.
 */
#include "base/frame.h"

#include <gtest/gtest.h>

namespace {

struct Counts {
    int fixed = 0;
    int sub = 0;
    double sub_time = 0;
};

Counts run_frame(FrameClock* clock, double now, bool render_world = true) {
    Counts c;
    double dt = frame_begin(clock, now);
    frame_simulate(clock, dt, render_world, [&] { c.fixed++; }, [&](double step) {
        c.sub++;
        c.sub_time += step;
    });
    return c;
}

TEST(FrameClock, FirstFrameSimulatesTheWholeStartUp) {
    FrameClock clock;
    Counts c = run_frame(&clock, 0.5); // frame_start starts at 0
    EXPECT_EQ(c.fixed, 30);
    EXPECT_EQ(c.sub, 30);
}

TEST(FrameClock, StallRunsAllFixedStepsThenSubStepsOfASixtieth) {
    FrameClock clock;
    clock.frame_start = 1.0;
    Counts c = run_frame(&clock, 3.0);
    EXPECT_EQ(c.fixed, 120); // no cap on catch-up steps
    EXPECT_EQ(c.sub, 120);
    EXPECT_NEAR(c.sub_time, 2.0, 1e-9);
}

TEST(FrameClock, HighFrameRateTakesOneSubStepPerFrameAndAFixedStepEveryFourth) {
    FrameClock clock;
    clock.frame_start = 10.0;
    int fixed = 0, sub = 0;
    for (int frame = 1; frame <= 240; frame++) {
        Counts c = run_frame(&clock, 10.0 + frame / 240.0);
        EXPECT_LE(c.sub, 2);
        fixed += c.fixed;
        sub += c.sub;
    }
    // One second in 240 frames holds 60 fixed steps; the tolerance allows for a step that rounding
    // moves across either end.
    EXPECT_NEAR(fixed, 60, 1);
    EXPECT_NEAR(sub, 240, 2);
    EXPECT_LT(clock.acc_fixed, FIXED_STEP); // the remainder carries over
}

TEST(FrameClock, MenuFramesDoNotAccumulate) {
    FrameClock clock;
    run_frame(&clock, 1.0);
    double fixed_before = clock.acc_fixed, step_before = clock.acc_step;
    Counts menu = run_frame(&clock, 31.0, false); // 30 s in the settings menu
    EXPECT_EQ(menu.fixed, 0);
    EXPECT_EQ(clock.acc_fixed, fixed_before);
    EXPECT_EQ(clock.acc_step, step_before);
    // The menu frame also went through frame_begin, so this dt is 1/60 s and not the 30 s before
    // it.
    Counts back = run_frame(&clock, 31.0 + 1 / 60.0);
    EXPECT_LE(back.fixed, 1); // no burst of catch-up steps
}

TEST(FrameClock, ZeroDtTakesNoSubSteps) {
    FrameClock clock;
    // A full second is waiting here, so only the dt of 0 can hold the sub steps back.
    clock.acc_step = 1.0;
    clock.frame_start = 5.0;
    Counts c = run_frame(&clock, 5.0);
    EXPECT_EQ(c.sub, 0);
    EXPECT_EQ(clock.acc_step, 1.0);
}

// Values 0 and 1 never sleep; a larger one is a frame rate, and the sleep is what remains of
// 1/vsync, not below 0: 1/144 - 0.002 = 0.0049 s, but 0 after 0.5 s.
TEST(FrameClock, FrameCap) {
    struct Case {
        int vsync;
        double elapsed;
        double sleep;
    } cases[] = {
        {0, 0.001, 0}, {1, 0.001, 0}, {144, 0.002, 1.0 / 144 - 0.002}, {144, 0.5, 0}, {60, 0.0, 1.0 / 60},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(frame_cap_sleep(c.vsync, 100.0, 100.0 + c.elapsed), c.sleep, 1e-9) << "vsync " << c.vsync;
}

TEST(FrameClock, FramesPerSecond) {
    EXPECT_EQ(frame_fps(0.3, 0), 3); // truncated
    EXPECT_EQ(frame_fps(0.5, 0), 2);
    // A dt of 0 cannot be divided by, so the second argument comes back unchanged.
    EXPECT_EQ(frame_fps(0.0, 42), 42);
}

} // namespace
