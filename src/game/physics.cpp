// Index: the client's map for the rules, the local input step (keys and
// crouching, buttons, facing), the fixed step over all slots and its sounds,
// remote facing.
#include "game/physics.h"

#include "base/assets.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/tools.h"
#include "world/map.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

constexpr float ITEM_RAISE_TIME = 0.4f;
constexpr float FACING_KEEP = 0.7f;   // per 1/60 s, the local player's facing
constexpr float REMOTE_KEEP = 0.9f;   // per 1/60 s, remote players' facing

float now() { return gamestate_clock(); }

int solid_unlocked(const void* map, int x, int y, int z) {
    const VxlMap* vxl = static_cast<const VxlMap*>(map);
    return vxl_solid_at(vxl, static_cast<uint32_t>(x), static_cast<uint32_t>(y), z);
}

// For the rare tests outside the fixed step: one lock per query.
int solid_locked(const void* map, int x, int y, int z) {
    std::shared_lock lock(map_lock);
    return solid_unlocked(map, x, y, z);
}

bool key_held(int action) { return key_state[action] != 0; }

// ---------------------------------------------------------------- local input step

void crouch_keys(Player* p) {
    const MovementMap map = {solid_locked, &map_vxl};
    const bool crouch = p->input_keys & INPUT_CROUCH;
    if (!crouch && key_held(ACTION_CROUCH)) {
        if (!p->airborne) local_player.view_eye_y -= 0.9f;
        movement_crouch(p);
    } else if (crouch && !key_held(ACTION_CROUCH)) {
        if (movement_stand_up(p, map) == STAND_UP_RAISED) local_player.view_eye_y += 0.9f;
    }
}

void read_keys(Player* p) {
    static constexpr struct {
        int action;
        uint8_t bit;
    } KEYS[] = {{ACTION_FORWARD, INPUT_FORWARD}, {ACTION_BACKWARD, INPUT_BACKWARD},
                {ACTION_LEFT, INPUT_LEFT},       {ACTION_RIGHT, INPUT_RIGHT},
                {ACTION_JUMP, INPUT_JUMP},       {ACTION_SNEAK, INPUT_SNEAK},
                {ACTION_SPRINT, INPUT_SPRINT}};
    uint8_t keys = p->input_keys & INPUT_CROUCH;
    for (const auto& k : KEYS)
        if (key_held(k.action)) keys |= k.bit;
    p->input_keys = keys;
    crouch_keys(p);
    if (key_held(ACTION_JUMP) && !p->airborne) p->jump = 1;
}

void read_buttons(Player* p, bool sprint) {
    uint8_t buttons = tools_input.left_held ? BUTTON_PRIMARY : 0;
    const bool from_button =
        p->held_tool != TOOL_GUN || (settings.hold_down_sights && !p->item_lowered && !sprint);
    if (from_button)
        buttons |= tools_input.right_held ? BUTTON_SECONDARY : 0;
    else
        buttons |= p->input_buttons & BUTTON_SECONDARY; // the aim toggle of the gun
    p->input_buttons = buttons;
}

void turn_toward_camera(Player* p, float dt) {
    float d[3];
    camera_direction(camera.pitch, camera.yaw, d);
    const float k = powf(FACING_KEEP, 60 * dt);
    float* s = p->orientation_smooth;
    for (int i = 0; i < 3; i++) s[i] = s[i] * k + d[i] * (1 - k);
    const float length = sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (length > 0)
        for (int i = 0; i < 3; i++) p->orientation[i] = s[i] / length;
}

} // namespace

MovementMap physics_client_map() { return MovementMap{solid_unlocked, &map_vxl}; }

void player_local_step(float dt) {
    Player* p = &players[gamestate.local_player_id];
    const float t = now();
    p->alive = 1;
    p->connected = 1;
    tools_auto_switch(t);
    local_player.view_eye_y = p->eye_pos[1] - p->velocity[1] * 0.4f;

    const bool chat_open = chat_input_mode != CHAT_INPUT_CLOSED;
    if (!chat_open) read_keys(p);

    camera.x = p->eye_pos[0];
    camera.y = p->eye_pos[1] + ((p->input_keys & INPUT_CROUCH) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING);
    camera.z = p->eye_pos[2];

    const bool sprint = p->input_keys & INPUT_SPRINT;
    if (sprint && !chat_open) {
        p->item_ready_time = t; // no firing while sprinting
    } else if (t - p->item_ready_time < ITEM_RAISE_TIME && !p->item_lowered) {
        p->item_lowered_time = t;
        p->item_lowered = 1;
    }

    if (chat_open) {
        // Typing stops every key but the crouch: the body keeps its shape, so
        // it is not left standing inside the ground it crouched on.
        p->input_keys &= INPUT_CROUCH;
        p->input_buttons = 0;
    } else {
        read_buttons(p, sprint);
    }

    turn_toward_camera(p, dt);
    for (int i = 0; i < 3; i++) camera_listener_velocity[i] = p->velocity[i];
}

void player_physics_tick() {
    MovementEvents events[PLAYERS_MAX];
    bool stepped[PLAYERS_MAX];
    const float t = now();
    const MovementMap map = physics_client_map();
    {
        // One hold for the whole step: a lock per clip test would cost more than the tests.
        std::shared_lock lock(map_lock);
        for (int id = 0; id < PLAYERS_MAX; id++) {
            stepped[id] = players[id].connected;
            if (stepped[id]) events[id] = movement_step(&players[id], map, t);
        }
    }

    const int local = gamestate.local_player_id;
    if (players[local].connected && players[local].alive) local_player.view_eye_y = players[local].eye_pos[1];
    // Sounds only after the lock is released: the sound module takes locks of its own.
    for (int id = 0; id < PLAYERS_MAX; id++) {
        if (!stepped[id]) continue;
        const MovementEvents& e = events[id];
        const Player& p = players[id];
        const int fixed = id == local && camera.mode == CAMERA_FIRST_PERSON;
        if (e.jumped)
            effects_sound(fixed, p.wade ? SOUND_WATERJUMP : SOUND_JUMP, id, p.pos[0], p.pos[1], p.pos[2]);
        if (e.landing_sound >= 0) effects_sound(0, e.landing_sound, id, p.pos[0], p.pos[1], p.pos[2]);
        if (e.footstep) {
            const int clip = (p.wade ? SOUND_WADE1 : SOUND_FOOTSTEP1) + rand() % 4;
            effects_sound(fixed, clip, id, p.pos[0], p.pos[1], p.pos[2]);
        }
    }
}

void player_smooth_remote(float dt) {
    // The weights add up to 1 for any step: 0.9 and 0.1 at 1/60 s. Taking 0.1^n
    // for the new facing instead would weigh shorter steps more than a whole
    // (0.97 and 0.56 at 240 Hz), and the smoothed facing would grow far past
    // unit length.
    const float keep = powf(REMOTE_KEEP, 60 * dt), take = 1 - keep;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        if (!p.connected || id == gamestate.local_player_id) continue;
        float* s = p.orientation_smooth;
        for (int i = 0; i < 3; i++) s[i] = s[i] * keep + p.orientation[i] * take;
    }
}
