// Sound as a player hears it: clips are played through OpenAL Soft's loopback
// device and the rendered stereo samples are measured.

#include "audio/sound.h"
#include "test_loopback.h"
#include "game/camera.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <cglm/cglm.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A WAV file of `frames` frames, every channel c holding values[c] throughout.
std::string write_constant(const std::string& name, int format, int rate, int frames, std::vector<short> values) {
    std::string path = (temp_dir() / name).string();
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = static_cast<int>(values.size());
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> pcm;
    for (int i = 0; i < frames; i++) pcm.insert(pcm.end(), values.begin(), values.end());
    // The count is in frames, not single samples, so each frame takes one value per channel. With
    // 0 frames the file is only a header, which the decoding tests use as a bad file.
    sf_writef_short(f, pcm.data(), frames);
    sf_close(f);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string write_bytes(const std::string& name, const std::string& bytes) {
    std::string path = (temp_dir() / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Facing somewhere that is neither an axis nor level, so a swapped angle shows.
constexpr float PITCH = 1.3f, YAW = 1.0f;
constexpr float EYE[3] = {256.0f, 40.0f, 200.0f};

// Uses the same two angles that the tests pass to camera_direction, so the listener and the points
// placed around it agree on where ahead is.
SoundListener listener_at_eye() { return {{EYE[0], EYE[1], EYE[2]}, {0, 0, 0}, PITCH, YAW}; }

// The direction that is the screen's left in the camera's view.
void screen_left(float out[3]) {
    float forward[3];
    camera_direction(PITCH, YAW, forward);
    vec3 eye = {EYE[0], EYE[1], EYE[2]};
    // The look-at function wants a point to look at, not a direction, so the direction is added to
    // the eye.
    vec3 center = {EYE[0] + forward[0], EYE[1] + forward[1], EYE[2] + forward[2]};
    vec3 up = {0, 1, 0};
    mat4 view;
    // cglm stores matrices by column, so view[0][0], view[1][0] and view[2][0] together are the
    // axis to the screen's right; negated, it points left.
    glm_lookat(eye, center, up, view);
    // The view's first row is the screen's x axis in the world.
    for (int i = 0; i < 3; i++) out[i] = -view[i][0];
}

// The result is exactly distance away only if dir has length 1.
void point_along(const float dir[3], float distance, float out[3]) {
    for (int i = 0; i < 3; i++) out[i] = EYE[i] + dir[i] * distance;
}

struct PlayerPose {
    bool connected;
    float pos[3];
};
// Stands in for the game's player table and is shared by all tests, so SetUp clears it. Valid ids
// are 0 to 255.
PlayerPose poses[256];

// The callback given to sound_update. It does not check the id, so the caller must keep to the
// table. The velocity is zero, so a moved player adds no Doppler shift, and false says that the
// player is gone.
bool pose_of(int id, float pos[3], float velocity[3]) {
    for (int i = 0; i < 3; i++) {
        pos[i] = poses[id].pos[i];
        velocity[i] = 0;
    }
    return poses[id].connected;
}

class SoundTest : public testing::Test {
protected:
    Loopback loopback;

    void SetUp() override {
        // The device must be open before the clips load, because sound_load leaves a clip empty
        // when sound is off.
        ASSERT_TRUE(loopback.open(10)) << "OpenAL Soft's loopback device is not available";
        // Static, so the files are written once per run although SetUp runs for every test and
        // every restart.
        static const std::string tone = write_tone("tone.wav", 2.0);
        static const std::string blip = write_tone("blip.wav", 0.02);
        // The last argument is the range beyond which a clip is silent. The tone is loaded twice
        // with different ranges: 96 for the tests of direction, 32 for the one that measures
        // fading.
        sound_load(&sounds[SOUND_SEMISHOOT], tone.c_str(), 96);
        sound_load(&sounds[SOUND_FOOTSTEP1], tone.c_str(), 32);
        sound_load(&sounds[SOUND_BEEP1], blip.c_str(), 1024);
        for (PlayerPose& p : poses) p = {};
        sound_update(listener_at_eye(), pose_of);
    }

    void TearDown() override { sound_close(); }

    // A fresh context with nothing playing, for the next case of a table.
    void restart() {
        // The old context must go before SetUp opens the next. SetUp also clears the poses, so a
        // test has to set them again after a restart.
        sound_close();
        SetUp();
    }
};

TEST_F(SoundTest, ShotToTheLeftIsLouderOnTheLeft) {
    float left[3], right[3], forward[3], at[3];
    screen_left(left);
    for (int i = 0; i < 3; i++) right[i] = -left[i];
    camera_direction(PITCH, YAW, forward);
    // The left channel's level over the right one's.
    struct Case {
        const float* dir;
        const char* name;
        // Bounds for left over right: 2.0 and up means at least twice as loud on the left, and
        // ahead allows 2% either way. A silent right channel gives infinity, which the open upper
        // bound accepts.
        double balance_min, balance_max;
    } cases[] = {{left, "left", 2.0, INFINITY}, {right, "right", 0.0, 0.5}, {forward, "ahead", 0.98, 1.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        point_along(c.dir, 10, at);
        // A first argument of 0 places the sound in the world, and -1 ties it to no player.
        sound_create(0, SOUND_SEMISHOOT, -1, at[0], at[1], at[2]);
        Level l = loopback.measure();
        // Without this check, silence in both channels would give 0 / 0, and the comparisons below
        // would say nothing useful about the cause.
        ASSERT_GT(l.left + l.right, 0.01);
        EXPECT_GE(l.left / l.right, c.balance_min);
        EXPECT_LE(l.left / l.right, c.balance_max);
        // Ends the 2-second tone, which would otherwise mix into the next direction's measurement.
        restart();
    }
}

// Behind the listener both channels carry the same; the gain falls linearly
// from the clip's minimum distance (0.1) to its range, and is 0 beyond.
TEST_F(SoundTest, FadesLinearlyWithDistanceUpToTheRange) {
    float forward[3], behind[3], at[3];
    camera_direction(PITCH, YAW, forward);
    for (int i = 0; i < 3; i++) behind[i] = -forward[i];
    // Plays the clip at one distance in a context of its own, so that each level comes from a
    // single source.
    auto level_at = [&](float distance) {
        point_along(behind, distance, at);
        sound_create(0, SOUND_FOOTSTEP1, -1, at[0], at[1], at[2]);
        Level l = loopback.measure();
        restart();
        return l;
    };
    // At the minimum distance the gain is still 1. Dividing by this level cancels the loudness of
    // the tone itself.
    const Level full = level_at(0.1f);
    ASSERT_GT(full.left, 0.05);
    for (float distance : {4.0f, 12.0f, 24.0f, 31.0f}) {
        SCOPED_TRACE(distance);
        // At 12 the gain is 1 - 11.9 / 31.9 = 0.627, and at 31 it is 1 - 30.9 / 31.9 = 0.031.
        const double expected = 1.0 - (distance - 0.1) / (32.0 - 0.1);
        const Level l = level_at(distance);
        EXPECT_NEAR(l.left / full.left, expected, 0.01);
        EXPECT_NEAR(l.right / full.right, expected, 0.01);
    }
    // Just past the range of 32 the output must be exactly zero, not merely faint.
    EXPECT_EQ(level_at(32.5f).peak, 0.0);
    EXPECT_EQ(level_at(500.0f).peak, 0.0);
}

TEST_F(SoundTest, LocalSoundIsHeardFullyWherever) {
    // With a first argument of 1 the sound is local. Taken as a place in the world, this point
    // would lie far outside the range of 32 and be silent.
    sound_create(1, SOUND_FOOTSTEP1, -1, 9999, 9999, 9999);
    const Level here = loopback.measure();
    SoundListener far = listener_at_eye();
    far.pos[0] += 5000;
    far.yaw += 2;
    // The listener has moved far off and turned; equal levels in both channels show that neither
    // reaches a local sound.
    sound_update(far, pose_of);
    const Level there = loopback.measure();
    EXPECT_GT(here.left, 0.05);
    EXPECT_NEAR(there.left / here.left, 1.0, 0.01);
    EXPECT_NEAR(there.right / here.right, 1.0, 0.01);
}

TEST_F(SoundTest, FollowsItsPlayerUntilThePlayerLeaves) {
    float left[3];
    screen_left(left);
    poses[7].connected = true;
    point_along(left, 6, poses[7].pos);
    sound_create(0, SOUND_SEMISHOOT, 7, poses[7].pos[0], poses[7].pos[1], poses[7].pos[2]);
    const Level before = loopback.measure();
    EXPECT_GT(before.left, 2 * before.right);

    // The player crosses in front to the right.
    for (int i = 0; i < 3; i++) left[i] = -left[i];
    // The array now holds the opposite direction, the screen's right.
    point_along(left, 6, poses[7].pos);
    // The source learns the player's new place here, through pose_of.
    sound_update(listener_at_eye(), pose_of);
    const Level after = loopback.measure();
    EXPECT_GT(after.right, 2 * after.left);

    // Once pose_of returns false, the next update must drop the source and stop its sound.
    poses[7].connected = false;
    sound_update(listener_at_eye(), pose_of);
    EXPECT_EQ(sound_sources.count, 0);
    EXPECT_EQ(loopback.measure().peak, 0.0);
}

// The volume runs from 0 to 10 and the fixture opens at 10. One local tone is measured at each
// setting and then at OpenAL's unit gain, so the ratios show that 10 means gain 1.0 and 5 means
// 0.5.
TEST_F(SoundTest, VolumeScalesTheListenerGain) {
    sound_create(1, SOUND_SEMISHOOT, -1, 0, 0, 0);
    const Level ten = loopback.measure();
    sound_volume(5);
    const Level five = loopback.measure();
    sound_volume(0);
    const Level zero = loopback.measure();
    alListenerf(AL_GAIN, 1.0f); // OpenAL's own unit gain
    const Level unit = loopback.measure();
    ASSERT_GT(ten.left, 0.05);
    EXPECT_NEAR(ten.left / unit.left, 1.0, 0.005);
    EXPECT_NEAR(five.left / ten.left, 0.5, 0.005);
    EXPECT_NEAR(five.right / ten.right, 0.5, 0.005);
    EXPECT_EQ(zero.peak, 0.0);
}

TEST_F(SoundTest, FinishedSourcesAreRetired) {
    float forward[3], at[3];
    camera_direction(PITCH, YAW, forward);
    point_along(forward, 3, at);
    poses[3].connected = true;
    std::vector<ALuint> ids;
    // Five bursts make 1000 sounds in one context, so each burst has to give its sources back
    // before the next.
    for (int burst = 0; burst < 5; burst++) {
        // Mixes the kinds: every second sound is local, and every third, 67 of the 200, is tied to
        // player 3.
        for (int i = 0; i < 200; i++) sound_create(i % 2, SOUND_BEEP1, i % 3 == 0 ? 3 : -1, at[0], at[1], at[2]);
        // Still playing: nothing is retired yet.
        sound_update(listener_at_eye(), pose_of);
        ASSERT_EQ(sound_sources.count, 200);
        ids.clear();
        // The ids are copied while the list still holds them, since the update after the clips end
        // empties it.
        for (int i = 0; i < 200; i++) ids.push_back(sound_sources.data[i].source);
        loopback.render(4096); // the 20 ms clips end
        sound_update(listener_at_eye(), pose_of);
        ASSERT_EQ(sound_sources.count, 0);
        // An empty list is not enough: OpenAL itself must no longer know the sources.
        for (ALuint id : ids) EXPECT_FALSE(alIsSource(id));
    }
}

TEST_F(SoundTest, BadPositionsAndClipsPlayNothing) {
    sound_create(0, SOUND_SEMISHOOT, -1, NAN, 0, 0);
    sound_create(0, SOUND_SEMISHOOT, -1, 0, INFINITY, 0);
    // The numbers just below and just above the valid clips.
    sound_create(0, -1, -1, 0, 0, 0);
    sound_create(0, SOUND_CLIP_COUNT, -1, 0, 0, 0);
    sound_create(1, SOUND_HORN, -1, 0, 0, 0); // never loaded here
    EXPECT_EQ(sound_sources.count, 0);
    // A local sound ignores its position, whatever it holds.
    sound_create(1, SOUND_SEMISHOOT, -1, NAN, NAN, NAN);
    EXPECT_EQ(sound_sources.count, 1);
    EXPECT_GT(loopback.measure().left, 0.05);
    restart();
    // A player id off the table plays at its point without following.
    sound_create(0, SOUND_SEMISHOOT, 300, EYE[0], EYE[1], EYE[2] + 1);
    ASSERT_EQ(sound_sources.count, 1);
    // Stored as -1, so later updates never ask pose_of for an entry beyond its 256.
    EXPECT_EQ(sound_sources.data[0].player, -1);
}

// ---------------------------------------------------------------- decoding

TEST(SoundDecode, SeveralChannelsAreAveragedAtTheFilesRate) {
    // One 16-bit value per channel and the mono value expected from them. For 1000 and -3001 the
    // average is -1000.5, which becomes -1000; for 300, 600 and 901 it is 600.33, which becomes
    // 600.
    struct Case {
        int format, rate;
        std::vector<short> channels;
        int16_t mono;
    } cases[] = {
        {SF_FORMAT_PCM_16, 44100, {1234}, 1234},
        {SF_FORMAT_PCM_16, 22050, {1000, -3001}, -1000}, // rounded towards zero
        {SF_FORMAT_PCM_16, 11025, {3001, 1000}, 2000},
        {SF_FORMAT_PCM_16, 48000, {300, 600, 901}, 600},
        {SF_FORMAT_FLOAT, 8000, {-16384, -16384}, -16384},
        {SF_FORMAT_PCM_U8, 16000, {256, 512}, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels.size() << " channels at " << c.rate);
        std::string path = write_constant("multi.wav", SF_FORMAT_WAV | c.format, c.rate, 777, c.channels);
        SoundPcm pcm;
        ASSERT_TRUE(sound_decode(path.c_str(), &pcm));
        EXPECT_EQ(pcm.rate, c.rate);
        // One sample per frame, whatever the number of channels; the first and the last are then
        // compared, so a shifted start or a lost end would show.
        ASSERT_EQ(pcm.samples.size(), 777u);
        EXPECT_EQ(pcm.samples[0], c.mono);
        EXPECT_EQ(pcm.samples[776], c.mono);
    }
}

TEST(SoundDecode, TheBufferKeepsRateAndDuration) {
    // This test does not use the fixture, so it opens a context itself, which the buffer queries
    // below need.
    Loopback loopback;
    ASSERT_TRUE(loopback.open(10));
    std::string path = write_constant("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 11025, {100, 300});
    Sound sound = {};
    sound_load(&sound, path.c_str(), 48);
    ALint frequency = 0, size = 0, channels = 0, bits = 0;
    alGetBufferi(sound.buffer, AL_FREQUENCY, &frequency);
    alGetBufferi(sound.buffer, AL_SIZE, &size);
    alGetBufferi(sound.buffer, AL_CHANNELS, &channels);
    alGetBufferi(sound.buffer, AL_BITS, &bits);
    EXPECT_EQ(frequency, 22050);
    EXPECT_EQ(size, 11025 * 2); // half a second of mono 16-bit
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(sound.min_distance, 0.1f);
    EXPECT_EQ(sound.max_distance, 48.0f);
    // This clip is a local variable outside the sounds table, so the test deletes its buffer, and
    // does so while the context still exists.
    alDeleteBuffers(1, &sound.buffer);
    sound_close();
}

TEST(SoundDecode, BadFilesEndTheProgram) {
    const std::string good = read_file(write_constant("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1000, {5}));
    const std::string aiff = read_file(write_constant("x.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1000, {5}));
    const std::string adpcm = read_file(write_constant("x.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 4000, {5}));
    std::string huge_data = good;
    // With the plain 44-byte header the size of the data chunk is stored at bytes 40 to 43.
    huge_data[40] = huge_data[41] = huge_data[42] = huge_data[43] = '\xff'; // data chunk size 4 GiB - 1
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "this is not a sound file at all, but it is long enough to have a header"},
        {"header cut", good.substr(0, 30)},
        {"data cut", good.substr(0, good.size() - 500)},
        {"last sample cut", good.substr(0, good.size() - 1)},
        {"huge data chunk", huge_data},
        {"no frames", read_file(write_constant("zero.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 0, {5}))},
        {"not a WAV", aiff},
        {"compressed", adpcm},
    };
    // The patched bytes and the cuts rely on this layout: a 44-byte header and 1000 samples of 2
    // bytes. Thus 30 bytes end inside the header, and one byte less than the whole splits the last
    // sample.
    ASSERT_EQ(good.size(), 44u + 2000u);
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which is unreliable once other threads run.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_bytes("bad.wav", c.bytes);
        SoundPcm pcm;
        // The decoder only returns false; sound_load turns the same failure into a message naming
        // the file and exit status 1. That exit happens in a child process, so the loop goes on.
        EXPECT_FALSE(sound_decode(path.c_str(), &pcm));
        Sound sound = {};
        EXPECT_EXIT(sound_load(&sound, path.c_str(), 32), testing::ExitedWithCode(1),
                    "Could not load sound .*bad\\.wav");
    }
    const std::string missing = (temp_dir() / "missing.wav").string();
    Sound sound = {};
    EXPECT_EXIT(sound_load(&sound, missing.c_str(), 32), testing::ExitedWithCode(1), "Could not load sound");
}

TEST(SoundOff, WithoutAContextNothingIsReadOrPlayed) {
    // An extension function, so its address is asked for at run time.
    auto open_device = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    ASSERT_NE(open_device, nullptr);
    // A loopback context needs its output format: without it there is none.
    EXPECT_FALSE(sound_open(open_device(nullptr), nullptr, 10));
    EXPECT_EQ(sound_enabled, 0);
    Sound sound = {};
    // With sound on, a missing file would end the program. Coming back with buffer 0 shows that
    // the switch is checked before the file is read.
    sound_load(&sound, (temp_dir() / "missing.wav").c_str(), 32); // not even opened
    EXPECT_EQ(sound.buffer, 0u);
    sound_create(1, SOUND_SEMISHOOT, -1, 0, 0, 0);
    sound_update(listener_at_eye(), pose_of);
    EXPECT_EQ(sound_sources.count, 0);
    sound_close();
    // Closing turns the switch on again, so a failed opening does not silence the tests that
    // follow in the same process.
    EXPECT_EQ(sound_enabled, 1);
}

} // namespace
