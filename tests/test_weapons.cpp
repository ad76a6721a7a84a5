// Weapons and tools in the local player's hands, run frame by frame on a
// clock the test moves, with the packets they send and the effects they ask
// for recorded through the hooks.

#include "base/assets.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/player.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "packets.h"
#include "render/chunk.h"
#include "render/texture.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Tests read and move time through this one variable. SetUp puts it back to 100, so absolute times
// in the tests, such as 100.8f, are offsets from that start.
float fake_now = 100;
float fake_clock() { return fake_now; }

// One outgoing packet, stamped with the test clock at the moment of sending, so that spacing
// between packets can be checked later. The leading id byte is split off and payload holds what
// follows it.
struct Sent {
    float time;
    uint8_t id;
    std::vector<uint8_t> payload;
};
std::vector<Sent> sent;
// Installed as tools_send. It reads packet[0] unconditionally, so a packet needs at least its id
// byte.
void capture(const std::vector<uint8_t>& packet) {
    sent.push_back({fake_now, packet[0], std::vector<uint8_t>(packet.begin() + 1, packet.end())});
}

// The pointers point into sent, in sending order. Any further send can reallocate the vector and
// leave them dangling, so fetch the list again after running more frames.
std::vector<const Sent*> sent_with(uint8_t id) {
    std::vector<const Sent*> out;
    for (const Sent& s : sent)
        if (s.id == id) out.push_back(&s);
    return out;
}

// A failed decode is reported but does not stop the test. The caller then goes on with whatever
// the zeroed packet holds.
template <typename P> P decoded(const Sent* s) {
    P p{};
    EXPECT_TRUE(packet_decode(s->payload.data(), s->payload.size(), p));
    return p;
}

// Clip ids in the order they were asked for, from the local player and from others alike, since
// the hook drops the player argument.
std::vector<int> sounds;
int tracers = 0, casings = 0, debris = 0, bursts = 0;

// A player a shot can hit: its whole body is one head 10 blocks down the ray.
int target_id = -1;
// Stands in for the real hit test and ignores the ray. The output is cleared first, so for an id
// other than target_id no box is hit, and for the target the head alone is.
void body_test(int id, const float*, const float*, BodyHits* out) {
    *out = {};
    if (id != target_id) return;
    out->hit[BODY_BOX_HEAD] = true;
    out->distance[BODY_BOX_HEAD] = 10;
}

// The count runs from the last sounds.clear(), so later expectations in a test include the earlier
// sounds.
int count_sound(int clip) { return static_cast<int>(std::count(sounds.begin(), sounds.end(), clip)); }

constexpr uint8_t ME = 0;
constexpr float STEP = 1.0f / 128; // exact in binary, so frame times add up without rounding

class ToolsTest : public ::testing::Test {
  protected:
    Player& me = players[ME];

    // Besides the framework's own call, tests call this inside loops to start each case fresh. The
    // resets come before spawn, which writes into the player, game state and camera they clear. It
    // leaves a rifle in hand, so a case for another weapon has to call spawn again afterwards.
    void SetUp() override {
        settings_defaults(&settings);
        gamestate_reset();
        player_reset_all();
        camera_reset();
        map_init();
        chunk_dirty_init();
        tools_reset();
        chat_input_mode = CHAT_INPUT_CLOSED;
        // A fixed generator state makes the spread of the shots, and so the blocks they hit, the
        // same on each run.
        weapon_spread_state = 1;
        local_player = LocalPlayer{};
        gamestate_clock = fake_clock;
        fake_now = 100;
        sent.clear();
        sounds.clear();
        tracers = casings = debris = bursts = 0;
        tools_send = capture;
        tools_palette_color = texture_block_color;
        effect_sound = [](int, int clip, int, float, float, float) { sounds.push_back(clip); };
        effect_tracer = [](int, float, float, float, float, float, float) { tracers++; };
        effect_casing = [](int, const float*, const float*, const float*) { casings++; };
        effect_particle_debris = [](uint32_t, float, float, float) { debris++; };
        effect_particle_burst = [](uint32_t, float, float, float, float, float) { bursts++; };
        // With no body test installed and a target of -1, shots meet just the map. Tests about
        // hitting players set both.
        camera_body_test = nullptr;
        target_id = -1;
        spawn(WEAPON_RIFLE);
    }
    // Unhooks the recorders, so that code run after this test does not write into its lists and
    // counters.
    void TearDown() override {
        tools_send = nullptr;
        effect_sound = nullptr;
        effect_tracer = nullptr;
        effect_casing = nullptr;
        effect_particle_debris = nullptr;
        effect_particle_burst = nullptr;
        camera_body_test = nullptr;
    }

    // The local player standing at world (100.5, 3.5, 100.5), looking along +z.
    void spawn(uint8_t weapon) {
        const float pos[3] = {100.5f, 3.5f, 100.5f};
        player_create(ME, "Me", 0, weapon, pos);
        gamestate.local_player_id = ME;
        // Starts with a full magazine, so shot counts can be checked as magazine minus shots.
        gamestate.local_ammo_clip = static_cast<uint8_t>(weapon_info(weapon).magazine);
        gamestate.local_ammo_reserve = static_cast<uint8_t>(weapon_info(weapon).reserve);
        const float facing[3] = {0, 0, 1};
        memcpy(me.orientation, facing, sizeof facing);
        camera.mode = CAMERA_FIRST_PERSON;
        camera.x = 100.5f;
        // The view is set by hand to match the player's position and facing, because picks and
        // shots in these tests follow the camera.
        camera.y = 3.5f + CAMERA_EYE_STANDING;
        camera.z = 100.5f;
        camera.yaw = 0;
        // Pitch is a quarter turn for a level view. Smaller values look up, and CAMERA_PITCH_MAX
        // looks down.
        camera.pitch = 1.5707964f;
    }

    // The fourth argument is 0 for a press and 1 for a release. Some effects, such as the grenade
    // pin or the click of an empty gun, come from this call itself without a frame.
    void press(int button) { tools_mouse_click(0, 0, button, 0, 0); }
    void release(int button) { tools_mouse_click(0, 0, button, 1, 0); }

    // Frames from now for seconds, at 128 a second.
    void run(float seconds) {
        // The count is cut to whole frames and each frame runs before the clock moves. run(0.47f)
        // is 0.47 x 128 = 60.16, so 60 frames, the last at 59/128 = 0.461 s. An event due at 0.5 s
        // belongs to the frame after 64 steps, which a following run(0.05f) of 6 frames reaches.
        const int frames = static_cast<int>(seconds / STEP);
        for (int i = 0; i < frames; i++) {
            tools_frame();
            fake_now += STEP;
        }
    }

    // A wall of blocks across the view at world z, broken but for one more hit.
    void damaged_wall(int z) {
        for (int x = 90; x <= 110; x++)
            for (int y = 2; y <= 8; y++) {
                map_set(x, y, z, 0x808080);
                // A block breaks at 100 damage, so 99 lets a hit from any weapon finish it.
                block_damage_add(block_damage_key(x, y, z), 99, fake_now);
            }
    }
};

// ---------------------------------------------------------------- spread and recoil

TEST_F(ToolsTest, SpreadDrawsTheSameSequenceFromStateOne) {
    // The generator's first six draws from state 1.
    const int draws[6] = {41, 18467, 6334, 26500, 19169, 15724};
    struct Case {
        uint8_t weapon;
        uint8_t keys, buttons;
        // Expected share of the weapon's spread: aiming halves it, crouching halves it, and both
        // together leave a quarter.
        float factor;
    };
    const Case cases[] = {
        {WEAPON_RIFLE, 0, 0, 1},
        {WEAPON_RIFLE, 0, BUTTON_SECONDARY, 0.5f},
        {WEAPON_SMG, INPUT_CROUCH, 0, 0.5f},
        {WEAPON_SMG, INPUT_CROUCH, BUTTON_SECONDARY, 0.25f},
        {WEAPON_SHOTGUN, INPUT_CROUCH, 0, 1}, // crouching does not tighten the shotgun
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weapon " << int(c.weapon) << " keys " << int(c.keys));
        // Each case starts from the same state, so all of them use the same six draws and differ
        // just in the factor.
        weapon_spread_state = 1;
        Player p{};
        p.weapon = c.weapon;
        p.input_keys = c.keys;
        p.input_buttons = c.buttons;
        const float in[3] = {1, 2, 3};
        float out[3];
        weapon_spread(&p, in, out);
        const float s = weapon_info(c.weapon).spread;
        // Each component takes two draws and adds their difference. For x that is (41 - 18467) /
        // 16383 = -1.125 times the spread, and for z (19169 - 15724) / 16383 = +0.210 times.
        // Drawing in another order would change every expected value.
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(out[i], in[i] + s * c.factor * (draws[2 * i] - draws[2 * i + 1]) / 16383.0f);
    }
    // The calls above used up the draws, so the state goes back to 1 before the raw sequence is
    // compared.
    weapon_spread_state = 1;
    for (int d : draws) EXPECT_EQ(weapon_spread_draw(), d);
}

TEST_F(ToolsTest, RecoilSwingsWithBitNineAndScalesWithStance) {
    // The low nine bits of the time give the size of the sideways kick and bit 9 its sign. 0x3FF
    // gives 511 - 255.5 = 255.5, so +0.02555. 0x200 gives 0 - 255.5, kept negative because bit 9
    // is set. 0x1FF gives +255.5, negated because bit 9 is clear. Moving and being airborne each
    // double both kicks, crouching halves them, and aiming cancels the doubling for movement.
    struct Case {
        uint32_t ms;
        bool moving, aiming, airborne, crouched;
        float yaw, pitch; // before
        // The last case covers the limits. Yaw 6.27 + 0.02555 passes a full turn and has 6.283
        // taken off, while pitch 0.02 - 0.05 would go below zero and is held at 0.005.
        float yaw_after, pitch_after;
    };
    // Rifle: h = (ms & 0x1FF) - 255.5 times 0.0001, negated while bit 9 is clear; v = 0.05.
    const Case cases[] = {
        {0x100, false, false, false, false, 1, 1.5f, 1 - 0.00005f, 1.45f},
        {0x3FF, false, false, false, false, 1, 1.5f, 1 + 0.02555f, 1.45f},
        {0x200, false, false, false, false, 1, 1.5f, 1 - 0.02555f, 1.45f},
        {0x1FF, false, false, false, false, 1, 1.5f, 1 - 0.02555f, 1.45f},
        {0x3FF, true, false, false, false, 1, 1.5f, 1 + 0.0511f, 1.4f},       // moving
        {0x3FF, true, true, false, false, 1, 1.5f, 1 + 0.02555f, 1.45f},      // moving while aiming
        {0x3FF, false, false, true, true, 1, 1.5f, 1 + 0.0511f, 1.4f},        // airborne wins over crouched
        {0x3FF, false, false, false, true, 1, 1.5f, 1 + 0.012775f, 1.475f},   // crouched
        {0x3FF, true, false, true, false, 1, 1.5f, 1 + 0.1022f, 1.3f},        // both doublings
        {0x3FF, false, false, false, false, 6.27f, 0.02f, 6.29555f - 6.283f, 0.005f}, // wraps, clamps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ms " << c.ms);
        float yaw = c.yaw, pitch = c.pitch;
        // The last value describes how far the view is from level: 0 here for the full sideways
        // kick, 1 below for straight up or down.
        weapon_recoil({WEAPON_RIFLE, c.ms, c.moving, c.aiming, c.airborne, c.crouched, 0}, &yaw, &pitch);
        EXPECT_NEAR(yaw, c.yaw_after, 1e-6);
        EXPECT_NEAR(pitch, c.pitch_after, 1e-6);
    }
    // Looking straight up or down there is no sideways kick.
    float yaw = 1, pitch = 1.5f;
    // The same 0x3FF that moved yaw by 0.02555 above, so an unchanged yaw comes from the view
    // direction and not from a small draw.
    weapon_recoil({WEAPON_RIFLE, 0x3FF, false, false, false, false, 1}, &yaw, &pitch);
    EXPECT_FLOAT_EQ(yaw, 1);
}

// ---------------------------------------------------------------- firing

TEST_F(ToolsTest, HeldFireShotCountsOverTwoSecondsPerWeapon) {
    struct Case {
        uint8_t weapon;
        // Two seconds are frames 0 to 255. The rifle fires at 0, 64, 128 and 192. The SMG's 0.1 s
        // is 12.8 frames, rounded up to 13 by the frame grid, so it fires at 0, 13 and on to 247,
        // which makes 20.
        int shots; // frames at 1/128 s: the rifle every 64, the SMG every 13, the shotgun every 128
    };
    for (const Case& c : {Case{WEAPON_RIFLE, 4}, Case{WEAPON_SMG, 20}, Case{WEAPON_SHOTGUN, 2}}) {
        SCOPED_TRACE(testing::Message() << "weapon " << int(c.weapon));
        SetUp();
        spawn(c.weapon);
        press(0);
        run(2);
        const Weapon& w = weapon_info(c.weapon);
        EXPECT_EQ(count_sound(w.shoot_sound), c.shots);
        // A shot costs one round however many pellets it has, while hit tests and tracers are
        // counted per pellet.
        EXPECT_EQ(gamestate.local_ammo_clip, w.magazine - c.shots);
        // Each pellet is its own hit test with the facing reported before it.
        EXPECT_EQ(static_cast<int>(sent_with(PACKET_ORIENTATION_DATA).size()), c.shots * w.pellets);
        EXPECT_EQ(tracers, c.shots * w.pellets);
        EXPECT_EQ(casings, c.shots);
        // The trigger is reported once, before the first shot.
        ASSERT_EQ(sent_with(PACKET_WEAPON_INPUT).size(), 1u);
        EXPECT_EQ(sent.front().id, PACKET_WEAPON_INPUT);
        EXPECT_EQ(decoded<PacketWeaponInput>(&sent.front()).buttons, BUTTON_PRIMARY);
    }
}

TEST_F(ToolsTest, FiringWaitsAfterASwitchAndStopsWithTheMagazineOrTheChat) {
    // Going to the spade and back leaves the gun in hand but freshly switched to, which starts the
    // wait tested below.
    tools_select(TOOL_SPADE);
    EXPECT_EQ(count_sound(SOUND_SWITCH), 1);
    tools_select(TOOL_GUN);
    press(0);
    run(0.47f);
    EXPECT_EQ(count_sound(SOUND_SEMISHOOT), 0) << "the gun is lowered for 0.5 s";
    // These six frames include the one at exactly 0.5 s, where the still-held trigger fires
    // without a new press.
    run(0.05f);
    EXPECT_EQ(count_sound(SOUND_SEMISHOOT), 1);

    chat_input_mode = CHAT_INPUT_ALL;
    // The rifle would be due again half a second after its first shot, so a whole second without a
    // sound shows that the chat blocks it.
    run(1);
    EXPECT_EQ(count_sound(SOUND_SEMISHOOT), 1) << "typing blocks automatic fire";
    chat_input_mode = CHAT_INPUT_CLOSED;

    gamestate.local_ammo_clip = 1;
    // Two seconds would be time for several rifle shots, but one round is left, so one more sound
    // is expected.
    run(2);
    EXPECT_EQ(count_sound(SOUND_SEMISHOOT), 2);
    EXPECT_EQ(gamestate.local_ammo_clip, 0);
    release(0);
    // Moves time without running frames, so that the next press is not held back by the interval
    // of the last shot.
    fake_now += 1;
    press(0); // an empty magazine clicks and asks for a reload
    EXPECT_EQ(count_sound(SOUND_EMPTY), 1);
    EXPECT_STREQ(gamestate.center_message.text, "RELOAD");
    EXPECT_FLOAT_EQ(gamestate.center_message.duration, 0.4f);
}

TEST_F(ToolsTest, APlayerHitIsReportedAfterTheTriggerWithBloodAndSound) {
    target_id = 5;
    const float pos[3] = {100.5f, 3.5f, 110.5f};
    // The position is for a plausible scene. The hit itself, its box and its distance come from
    // body_test.
    player_create(5, "Target", 1, WEAPON_RIFLE, pos);
    camera_body_test = body_test;
    press(0);
    run(STEP);
    const std::vector<const Sent*> hits = sent_with(PACKET_HIT);
    ASSERT_EQ(hits.size(), 1u);
    const PacketHit hit = decoded<PacketHit>(hits[0]);
    EXPECT_EQ(hit.target_id, 5);
    EXPECT_EQ(hit.hit_type, HIT_HEAD);
    // Order matters here: the first packet has to be the trigger report, with the hit after it.
    EXPECT_EQ(sent[0].id, PACKET_WEAPON_INPUT) << "servers count a hit only while the trigger is down";
    EXPECT_EQ(count_sound(SOUND_WHACK), 1);
    EXPECT_EQ(bursts, 1);
}

TEST_F(ToolsTest, BrokenBlocksAreAskedForOnceAndTheLowLayersNever) {
    // Two rifle hits (50 + 50) break a block; more hits within 5 s ask for nothing.
    map_set(100, 4, 110, 0x808080);
    press(0);
    // 65 frames, the last at exactly 0.5 s, so the second rifle shot is just included.
    run(0.51f);
    EXPECT_EQ(count_sound(SOUND_SEMISHOOT), 2);
    ASSERT_EQ(sent_with(PACKET_BLOCK_ACTION).size(), 1u);
    const PacketBlockAction a = decoded<PacketBlockAction>(sent_with(PACKET_BLOCK_ACTION)[0]);
    EXPECT_EQ(a.action, BLOCK_DESTROY);
    // Packets use map order: x, then world z, then height counted downwards as 63 minus world y.
    // World y 4 therefore goes out as 59.
    EXPECT_EQ(a.block[0], 100);
    EXPECT_EQ(a.block[1], 110);
    EXPECT_EQ(a.block[2], 63 - 4);
    EXPECT_EQ(debris, 1) << "the first hit shows pieces, the breaking one does not";
    run(2);
    EXPECT_EQ(sent_with(PACKET_BLOCK_ACTION).size(), 1u);

    // A block at world y 1 takes damage but is never asked for.
    SetUp();
    // Camera and eye are both lowered, so that the level view meets the block at y 1.
    camera.y = 1.5f;
    me.eye_pos[1] = 0.4f;
    map_set(100, 1, 110, 0x808080);
    press(0);
    run(1.1f);
    // 100 is the damage that drew a request for the block at y 4 above, so the empty packet list
    // shows that the height held this one back.
    EXPECT_EQ(block_damage_get(block_damage_key(100, 1, 110))->damage, 100);
    EXPECT_TRUE(sent_with(PACKET_BLOCK_ACTION).empty());
}

// ---------------------------------------------------------------- reloading

TEST_F(ToolsTest, ReloadTimingPerWeapon) {
    struct Case {
        uint8_t weapon;
        uint8_t clip, reserve;
        bool starts;
        // A reload moves the smaller of the free room and the reserve. The rifle at 7 has room for
        // 3 but gets the 2 that are left. A full magazine or an empty reserve does not start one
        // at all.
        uint8_t clip_after, reserve_after;
    };
    const Case cases[] = {
        {WEAPON_RIFLE, 7, 2, true, 9, 0},
        {WEAPON_RIFLE, 10, 20, false, 10, 20},
        {WEAPON_RIFLE, 3, 0, false, 3, 0},
        {WEAPON_SMG, 0, 100, true, 30, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weapon " << int(c.weapon) << " clip " << int(c.clip));
        SetUp();
        spawn(c.weapon);
        gamestate.local_ammo_clip = c.clip;
        gamestate.local_ammo_reserve = c.reserve;
        tools_reload();
        EXPECT_EQ(gamestate.local_reloading, c.starts);
        if (!c.starts) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        const PacketWeaponReload r = decoded<PacketWeaponReload>(sent_with(PACKET_WEAPON_RELOAD).at(0));
        // The packet carries the counts from before the reload, since the rounds move over when it
        // ends.
        EXPECT_EQ(r.clip, c.clip);
        EXPECT_EQ(r.reserve, c.reserve);
        EXPECT_EQ(count_sound(weapon_info(c.weapon).reload_sound), 1);
        // The trigger is held through the whole reload, to show that it neither fires nor cancels
        // with these weapons.
        press(0);
        run(2.47f);
        EXPECT_EQ(gamestate.local_ammo_clip, c.clip) << "not before 2.5 s";
        EXPECT_EQ(count_sound(weapon_info(c.weapon).shoot_sound), 0) << "no firing while reloading";
        // Seven frames that include the one at 2.5 s. The trigger is still down, yet the exact
        // clip expected below leaves no room for a shot in the frames after it.
        run(0.06f);
        EXPECT_FALSE(gamestate.local_reloading);
        EXPECT_EQ(gamestate.local_ammo_clip, c.clip_after);
        EXPECT_EQ(gamestate.local_ammo_reserve, c.reserve_after);
    }
}

TEST_F(ToolsTest, ShotgunReloadsShellByShellAndAPressCancels) {
    spawn(WEAPON_SHOTGUN);
    // Three shells short of the full 6, with plenty in reserve, so the magazine ends this reload.
    // Shells go in at 0.5, 1 and 1.5 s.
    gamestate.local_ammo_clip = 3;
    gamestate.local_ammo_reserve = 10;
    tools_reload();
    run(0.47f);
    EXPECT_EQ(gamestate.local_ammo_clip, 3);
    run(0.05f);
    EXPECT_EQ(gamestate.local_ammo_clip, 4);
    run(0.5f);
    EXPECT_EQ(gamestate.local_ammo_clip, 5);
    run(0.5f);
    EXPECT_EQ(gamestate.local_ammo_clip, 6);
    EXPECT_EQ(gamestate.local_ammo_reserve, 7);
    EXPECT_FALSE(gamestate.local_reloading);
    // The last shell brings the cocking sound and no further reload sound, hence three and not
    // four.
    EXPECT_EQ(count_sound(SOUND_SHOTGUNRELOAD), 1 + 2); // the start, then two more shells
    EXPECT_EQ(count_sound(SOUND_COCK), 1);

    // A press with the shotgun stops the reload at the shell it reached.
    gamestate.local_ammo_clip = 2;
    tools_reload();
    // Long enough for one shell, at 0.5 s, so the clip is 3 when the press comes.
    run(0.51f);
    press(0);
    EXPECT_FALSE(gamestate.local_reloading);
    EXPECT_EQ(gamestate.local_ammo_clip, 3);

    // The last shell of the reserve ends the reload: nothing is taken from an empty reserve.
    release(0);
    // The clip is 3 and 2 s would allow three more shells, so stopping at 4 is due to the reserve.
    // It also shows that the press which cancelled the reload did not fire a round.
    gamestate.local_ammo_reserve = 1;
    tools_reload();
    run(2);
    EXPECT_EQ(gamestate.local_ammo_clip, 4);
    EXPECT_EQ(gamestate.local_ammo_reserve, 0);
    EXPECT_FALSE(gamestate.local_reloading);
}

// ---------------------------------------------------------------- switching

TEST_F(ToolsTest, WheelGoesToTheNextToolInStock) {
    // Direction -1 goes spade, block, gun, grenade and round to the spade, and 1 goes the other
    // way. Tools with nothing left are passed over. The spade needs no stock, so the walk can end
    // on it even when all counts are 0.
    struct Case {
        uint8_t from;
        int direction;
        uint8_t blocks, clip, grenades;
        uint8_t to;
    };
    const Case cases[] = {
        {TOOL_SPADE, -1, 5, 1, 1, TOOL_BLOCK},  {TOOL_SPADE, -1, 0, 1, 1, TOOL_GUN},
        {TOOL_SPADE, -1, 0, 0, 1, TOOL_GRENADE}, {TOOL_SPADE, -1, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, -1, 5, 0, 0, TOOL_SPADE},  {TOOL_GUN, -1, 5, 1, 0, TOOL_SPADE},
        {TOOL_GRENADE, -1, 5, 1, 1, TOOL_SPADE}, {TOOL_SPADE, 1, 5, 1, 0, TOOL_GUN},
        {TOOL_GUN, 1, 0, 1, 1, TOOL_SPADE},     {TOOL_GRENADE, 1, 5, 0, 1, TOOL_BLOCK},
        {TOOL_BLOCK, 1, 5, 1, 1, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << int(c.from) << " dir " << c.direction);
        me.held_tool = c.from;
        // A switch leaves the item lowered, and without this the state of one case would carry
        // into the next.
        me.item_lowered = 0;
        gamestate.local_blocks = c.blocks;
        gamestate.local_ammo_clip = c.clip;
        // With no reserve, the clip alone decides whether the gun counts as in stock.
        gamestate.local_ammo_reserve = 0;
        gamestate.local_grenades = c.grenades;
        sounds.clear();
        tools_select_wheel(c.direction);
        EXPECT_EQ(me.held_tool, c.to);
        // With everything empty the wheel comes back to the spade it began with, which is not a
        // switch.
        if (c.to != c.from) {
            EXPECT_EQ(gamestate.local_previous_tool, c.from);
            EXPECT_EQ(count_sound(SOUND_SWITCH), 1);
        }
    }
}

TEST_F(ToolsTest, SwitchTimersLastToolAndTheAutomaticSwitch) {
    press(0);
    tools_select(TOOL_BLOCK);
    // The clock has not moved from 100, so the switch itself puts these times 0.8 s and 0.3 s
    // ahead.
    EXPECT_FLOAT_EQ(me.primary_time, 100.8f);
    EXPECT_FLOAT_EQ(me.item_use_time, 100.3f);
    EXPECT_TRUE(me.item_lowered);
    release(0);
    sounds.clear();
    // Selecting the held tool must leave the previous tool alone. If it stored the block there,
    // the next call would go back to the block and not to the gun.
    tools_select(TOOL_BLOCK); // already held
    tools_last_tool();
    EXPECT_EQ(me.held_tool, TOOL_GUN);
    EXPECT_EQ(gamestate.local_previous_tool, TOOL_BLOCK);
    EXPECT_TRUE(sounds.empty()) << "neither the held tool's key nor the last-tool key makes a sound";

    // The empty grenade gives way to the gun, the empty gun to the block, the empty block to the spade.
    me.held_tool = TOOL_GRENADE;
    gamestate.local_grenades = 0;
    gamestate.local_ammo_clip = gamestate.local_ammo_reserve = 0;
    gamestate.local_blocks = 0;
    fake_now = 200;
    // A single call walks the whole chain from grenade to spade, as each tool on the way is empty.
    tools_auto_switch(fake_now);
    EXPECT_EQ(me.held_tool, TOOL_SPADE);
    EXPECT_EQ(gamestate.local_previous_tool, TOOL_BLOCK);
    EXPECT_FLOAT_EQ(me.item_ready_time, 200);
}

// ---------------------------------------------------------------- building

TEST_F(ToolsTest, PlacementNeedsReachAndRefusesThePlayersOwnCells) {
    me.held_tool = TOOL_BLOCK;
    struct Case {
        int wall_z; // a block at world (100, 4, wall_z) in the line of sight
        bool placed;
    };
    // From the camera at z 100.5 the near faces are 2.5, 5.5 and 6.5 blocks away, so the expected
    // reach ends between the last two.
    for (const Case& c : {Case{103, true}, Case{106, true}, Case{107, false}}) {
        SCOPED_TRACE(testing::Message() << "wall at " << c.wall_z);
        SetUp();
        // Repeated because SetUp creates the player anew with the gun in hand.
        me.held_tool = TOOL_BLOCK;
        map_set(100, 4, c.wall_z, 0x808080);
        press(0);
        run(STEP);
        const std::vector<const Sent*> actions = sent_with(PACKET_BLOCK_ACTION);
        ASSERT_EQ(actions.size(), c.placed ? 1u : 0u);
        // The stock drops when the request goes out, although the map does not change yet.
        EXPECT_EQ(gamestate.local_blocks, c.placed ? 49 : 50);
        if (!c.placed) continue;
        const PacketBlockAction a = decoded<PacketBlockAction>(actions[0]);
        EXPECT_EQ(a.action, BLOCK_BUILD);
        EXPECT_EQ(a.block[1], c.wall_z - 1) << "the air cell in front of the wall";
        EXPECT_EQ(a.block[2], 63 - 4);
        EXPECT_EQ(map_get(100, 4, c.wall_z - 1), 0u) << "the block waits for the server's echo";
    }

    // Looking down at the floor: the air cell above it is where the player stands.
    SetUp();
    me.held_tool = TOOL_BLOCK;
    map_set(100, 2, 100, 0x808080);
    // Looks straight at the floor block under the player's feet. The button is then held for a
    // second, so repeated attempts have to be refused too.
    camera.pitch = CAMERA_PITCH_MAX;
    press(0);
    run(1);
    EXPECT_TRUE(sent_with(PACKET_BLOCK_ACTION).empty());
    EXPECT_EQ(gamestate.local_blocks, 50);
}

TEST_F(ToolsTest, BlockLinesCostACellEachAndShowInThePreview) {
    me.held_tool = TOOL_BLOCK;
    for (int x = 90; x <= 110; x++) map_set(x, 4, 104, 0x808080); // a wall along x
    BlockPick start;
    // Picks the same cell the press below starts from, to compare with the packet later.
    ASSERT_TRUE(block_pick(&start));
    press(2);
    ASSERT_TRUE(tools_input.line_drag);
    // The wall face is 3.5 blocks ahead, and 3.5 x tan(0.6) is about 2.4, so the line ends two
    // cells to the side of its start.
    camera.yaw = 0.6f; // to the right along the wall
    BlockPick end;
    ASSERT_TRUE(block_pick(&end));
    ASSERT_NE(end.x, start.x);
    me.input_buttons |= BUTTON_SECONDARY;
    tools_frame();
    // World cells become map order here, as in the packets: x, world z, 63 minus world y.
    const int32_t a[3] = {start.x, start.z, 63 - start.y}, b[3] = {end.x, end.z, 63 - end.y};
    // Without an output array the walk just counts its cells, which is also the price of the line
    // in blocks.
    const int cells = block_line(a, b, nullptr);
    EXPECT_EQ(tools_preview.count, cells);
    EXPECT_EQ(tools_preview.buildable, 50);

    // One less than the price. A line is paid in full or not sent, so the stock has to stay as it
    // is.
    gamestate.local_blocks = static_cast<uint8_t>(cells - 1);
    release(2);
    run(0.2f);
    EXPECT_TRUE(sent_with(PACKET_BLOCK_LINE).empty()) << "one block short: nothing is sent";
    EXPECT_EQ(gamestate.local_blocks, cells - 1);

    gamestate.local_blocks = static_cast<uint8_t>(cells);
    // The view goes back before the press, because the start is taken at the press and the end at
    // the release. No frame is needed between the two.
    camera.yaw = 0;
    fake_now += 1;
    press(2);
    camera.yaw = 0.6f;
    release(2);
    run(0.2f);
    ASSERT_EQ(sent_with(PACKET_BLOCK_LINE).size(), 1u);
    const PacketBlockLine line = decoded<PacketBlockLine>(sent_with(PACKET_BLOCK_LINE)[0]);
    EXPECT_EQ(line.start[0], start.x);
    EXPECT_EQ(line.end[0], end.x);
    EXPECT_EQ(gamestate.local_blocks, 0);

    // A line is cut at 64 cells, diagonals step one axis at a time.
    const int32_t from[3] = {0, 0, 63}, far[3] = {100, 100, 0};
    // The cells are written here, so the cut at the maximum is also what keeps the walk inside the
    // array.
    int32_t walk[PROTOCOL_BLOCK_LINE_MAX][3];
    ASSERT_EQ(block_line(from, far, walk), PROTOCOL_BLOCK_LINE_MAX);
    // A step of exactly 1 over the three axes together means that neighbouring cells share a face,
    // with no gaps or repeats.
    for (int i = 1; i < PROTOCOL_BLOCK_LINE_MAX; i++)
        EXPECT_EQ(std::abs(walk[i][0] - walk[i - 1][0]) + std::abs(walk[i][1] - walk[i - 1][1]) +
                      std::abs(walk[i][2] - walk[i - 1][2]),
                  1);
}

// ---------------------------------------------------------------- what servers accept

TEST_F(ToolsTest, BlockActionsNeverGoOutCloserThanTheirIntervals) {
    // Against a wall of blocks that break at the next hit, held fire breaks one
    // or (shotgun) several at a shot; their requests queue.
    for (uint8_t weapon : {WEAPON_SHOTGUN, WEAPON_SMG}) {
        SCOPED_TRACE(testing::Message() << "weapon " << int(weapon));
        SetUp();
        spawn(weapon);
        damaged_wall(160);
        press(0);
        // One shotgun frame is one shot, whose pellets have to break at least three blocks. The
        // SMG gets a second, enough for ten shots.
        run(weapon == WEAPON_SHOTGUN ? STEP : 1);
        release(0);
        // Time for the queue to empty with the trigger up. The gaps are then compared over
        // everything that was sent.
        run(4);
        const std::vector<const Sent*> actions = sent_with(PACKET_BLOCK_ACTION);
        ASSERT_GE(actions.size(), 3u);
        for (size_t i = 1; i < actions.size(); i++)
            EXPECT_GE(actions[i]->time - actions[i - 1]->time, weapon_info(weapon).destroy_interval) << i;
        EXPECT_EQ(tools_block_queue_size(), 0);
    }

    // Each waits its own interval after whatever went out before it.
    SetUp();
    // Queued twice on purpose: an equal request is sent again and not merged with the first.
    const PacketBlockAction destroy{ME, BLOCK_DESTROY, {1, 2, 3}};
    tools_queue_block_action(destroy, weapon_info(WEAPON_RIFLE).destroy_interval);
    tools_queue_block_line(PacketBlockLine{ME, {1, 1, 1}, {1, 1, 5}});
    tools_queue_block_action(destroy, BLOCK_SEND_INTERVAL_GRENADE);
    for (int i = 0; i < 200; i++) {
        tools_flush_block_queue(fake_now);
        fake_now += STEP;
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].id, PACKET_BLOCK_LINE);
    EXPECT_FLOAT_EQ(sent[0].time, 100);
    EXPECT_FLOAT_EQ(sent[1].time, 100 + 13 * STEP); // the first frame 0.1 s on
    EXPECT_FLOAT_EQ(sent[2].time, sent[1].time + 1);
}

// ---------------------------------------------------------------- spade and grenades

// A tap on a touchpad presses and releases the button between two frames:
// the frame after it still acts once, as for a short hold.
TEST_F(ToolsTest, AClickBetweenTwoFramesActsOnce) {
    // Exactly one of the three counts is 1 for each tool, so a click must not leak into another
    // tool's action.
    struct Case {
        uint8_t tool;
        int build_actions, shots, spade_swings;
    };
    for (const Case& c : {Case{TOOL_BLOCK, 1, 0, 0}, Case{TOOL_GUN, 0, 1, 0}, Case{TOOL_SPADE, 0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "tool " << int(c.tool));
        SetUp();
        me.held_tool = c.tool;
        // 2.5 blocks from the camera, within reach of block and spade. One hit from the gun or the
        // spade does not break it, so neither sends a block request.
        map_set(100, 4, 103, 0x808080);
        press(0);
        release(0);
        // A button still taken as held would act again within this second: the rifle would fire at
        // 0.5 s.
        run(1);
        EXPECT_EQ(static_cast<int>(sent_with(PACKET_BLOCK_ACTION).size()), c.build_actions);
        EXPECT_EQ(count_sound(weapon_info(WEAPON_RIFLE).shoot_sound), c.shots);
        EXPECT_EQ(count_sound(SOUND_HITGROUND), c.spade_swings);
    }
}

TEST_F(ToolsTest, SpadeHitsTwiceToBreakAndDigsASecondAfterItIsArmed) {
    me.held_tool = TOOL_SPADE;
    gamestate.local_blocks = 10;
    map_set(100, 4, 102, 0x808080);
    press(0);
    // 26 frames, the last at 0.195 s, just before the second swing. The next 25 bring that swing
    // but end before a third.
    run(0.21f);
    EXPECT_EQ(count_sound(SOUND_HITGROUND), 1);
    EXPECT_TRUE(sent_with(PACKET_BLOCK_ACTION).empty());
    run(0.2f);
    EXPECT_EQ(count_sound(SOUND_HITGROUND), 2);
    ASSERT_EQ(sent_with(PACKET_BLOCK_ACTION).size(), 1u);
    EXPECT_EQ(decoded<PacketBlockAction>(sent_with(PACKET_BLOCK_ACTION)[0]).action, BLOCK_DESTROY);
    EXPECT_EQ(gamestate.local_blocks, 11) << "a broken block goes into the stock";
    EXPECT_EQ(debris, 1);
    release(0);
    run(0.1f);

    // Nothing in reach: a swing through the air.
    map_set(100, 4, 102, MAP_REMOVE);
    press(0);
    run(STEP);
    EXPECT_EQ(count_sound(SOUND_WOOSH), 1);
    release(0);
    run(1.1f); // a dig starts a second after the last swing

    map_set(100, 4, 102, 0x808080);
    press(2);
    run(0.99f);
    EXPECT_EQ(sent_with(PACKET_BLOCK_ACTION).size(), 1u) << "the first step only arms the dig";
    // The frame at exactly 1 s after the press falls into this run, and that step sends the dig.
    // Index 1 is used because the earlier broken block is still in the list.
    run(0.05f);
    ASSERT_EQ(sent_with(PACKET_BLOCK_ACTION).size(), 2u);
    EXPECT_EQ(decoded<PacketBlockAction>(sent_with(PACKET_BLOCK_ACTION)[1]).action, BLOCK_SPADE_DESTROY);
}

TEST_F(ToolsTest, GrenadesAreThrownWithTheRestOfTheFuseOrGoOffInTheHand) {
    me.held_tool = TOOL_GRENADE;
    press(0);
    EXPECT_EQ(count_sound(SOUND_PIN), 1);
    // The fuse runs for 3 s from the press, so a release after 1 s throws the grenade with 2 s
    // left.
    fake_now += 1;
    release(0);
    ASSERT_EQ(sent_with(PACKET_GRENADE).size(), 1u);
    PacketGrenade g = decoded<PacketGrenade>(sent_with(PACKET_GRENADE)[0]);
    EXPECT_FLOAT_EQ(g.fuse, 2);
    EXPECT_FLOAT_EQ(g.velocity[1], 1) << "thrown along the facing (world +z is map +y)";
    EXPECT_FLOAT_EQ(g.pos[2], 63 - 3.5f);
    EXPECT_EQ(gamestate.local_grenades, 2);

    fake_now += 1;
    press(0);
    // Held past the 3 s of the fuse without a release, so the packet comes from the frames and not
    // from the mouse.
    run(3.05f);
    ASSERT_EQ(sent_with(PACKET_GRENADE).size(), 2u);
    g = decoded<PacketGrenade>(sent_with(PACKET_GRENADE)[1]);
    EXPECT_FLOAT_EQ(g.fuse, 0);
    // A sum of squares is zero just when both horizontal parts are, so one check covers the two.
    EXPECT_FLOAT_EQ(g.velocity[0] * g.velocity[0] + g.velocity[1] * g.velocity[1], 0);
    EXPECT_EQ(gamestate.local_grenades, 1);
}

// ---------------------------------------------------------------- colours, aim, others

TEST_F(ToolsTest, PaletteKeysWalkTheGridAndSamplingReadsTheView) {
    me.held_tool = TOOL_BLOCK;
    auto set = [&](int shade, int hue) {
        protocol_color_bytes(texture_block_color(shade, hue), me.block_color);
    };
    // Left lowers the shade and wraps from 0 to 7, but right stops at 7. Up and down move the hue
    // and wrap at both ends.
    struct Case {
        int shade, hue, action, shade_after, hue_after;
    };
    const Case cases[] = {
        {0, 3, ACTION_CUBE_COLOR_LEFT, 7, 3},  {4, 3, ACTION_CUBE_COLOR_LEFT, 3, 3},
        {7, 3, ACTION_CUBE_COLOR_RIGHT, 7, 3}, {2, 0, ACTION_CUBE_COLOR_UP, 2, 7},
        {2, 7, ACTION_CUBE_COLOR_DOWN, 2, 0},  {2, 4, ACTION_CUBE_COLOR_DOWN, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shade << "," << c.hue << " key " << c.action);
        set(c.shade, c.hue);
        // Cleared for each case, so that exactly one colour packet can be expected per key.
        sent.clear();
        tools_palette_move(c.action);
        EXPECT_EQ(player_block_color(&me), texture_block_color(c.shade_after, c.hue_after));
        ASSERT_EQ(sent_with(PACKET_SET_COLOR).size(), 1u);
        EXPECT_EQ(protocol_color_u32(decoded<PacketSetColor>(sent_with(PACKET_SET_COLOR)[0]).color),
                  player_block_color(&me));
    }
    protocol_color_bytes(0x010203, me.block_color); // not in the palette
    // A colour outside the grid has no cell to step from, and the key then gives one fixed grey.
    tools_palette_move(ACTION_CUBE_COLOR_UP);
    EXPECT_EQ(player_block_color(&me), 0x6F6F6Fu);

    // A sampled block is darkened by its damage: 200 x (0.5 x 0.75 + 0.25) = 125.
    map_set(100, 4, 110, 0x0000C8);
    block_damage_add(block_damage_key(100, 4, 110), 50, fake_now);
    tools_palette_sample();
    EXPECT_EQ(player_block_color(&me), 0x00007Du);
    EXPECT_TRUE(me.item_lowered);
    // Red sits in the low byte: 0.5 x 255 is 127.5, cut to 127 = 0x7F, and green 1 becomes 0xFF,
    // which gives 0x00FF7F.
    gamestate.fog_color[0] = 0.5f;
    gamestate.fog_color[1] = 1;
    gamestate.fog_color[2] = 0;
    map_set(100, 4, 110, MAP_REMOVE);
    tools_palette_sample();
    EXPECT_EQ(player_block_color(&me), 0x00FF7Fu) << "nothing in view: the fog's colour";
}

TEST_F(ToolsTest, RemoteShotsAndAimTarget) {
    const float pos[3] = {100.5f, 3.5f, 110.5f};
    player_create(5, "Other", 1, WEAPON_SMG, pos);
    // Setting the buttons is all it takes: the frames then fire for the other player from the
    // input state alone.
    players[5].input_buttons = BUTTON_PRIMARY;
    // 129 frames, 0 to 128. With a shot every 13 frames the tenth falls on 117 and the next would
    // be on 130.
    run(1.01f);
    // Ten SMG shots a second, shown without a packet.
    EXPECT_EQ(count_sound(SOUND_SMGSHOOT), 10);
    EXPECT_EQ(players[5].ammo_clip, 20);
    EXPECT_TRUE(sent.empty());
    players[5].input_buttons = 0;

    camera_body_test = body_test;
    target_id = 5;
    // With a zero normal and an offset of 1 each plane gives 1 for any point, so visibility
    // culling cannot reject the target and body_test decides.
    for (int i = 0; i < 6; i++) frustum_planes[i][0] = frustum_planes[i][1] = frustum_planes[i][2] = 0;
    for (int i = 0; i < 6; i++) frustum_planes[i][3] = 1; // every point inside
    tools_frame();
    EXPECT_EQ(tools_aim.player, 5);
    EXPECT_EQ(tools_aim.body_part, BODY_HEAD);
    EXPECT_FLOAT_EQ(tools_aim.distance, 10);
    target_id = -1;
    tools_frame();
    EXPECT_EQ(tools_aim.player, -1);

    // A spectator looking through player 5's eyes does not aim at 5 itself.
    target_id = 5;
    me.team = TEAM_SPECTATOR;
    camera.mode = CAMERA_SPECTATOR;
    // The body test still reports a hit on 5, so the -1 expected below comes from following that
    // player.
    camera_follow = 1;
    camera_follow_id = 5;
    tools_frame();
    EXPECT_EQ(tools_aim.player, -1);
    camera_follow = 0;
    tools_frame();
    EXPECT_EQ(tools_aim.player, 5) << "seen from outside it is a target again";
}

} // namespace
