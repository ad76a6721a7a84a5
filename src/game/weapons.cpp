// The guns.
//
//   table      weapon_info
//   spread     the generator and weapon_spread
//   recoil     weapon_recoil
//   shots      weapon_shoot (local), weapon_remote_shot (effects only)
#include "game/weapons.h"

#include "base/assets.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows are picked by weapon number and filled by position, so they must keep the field order of
// Weapon. If hits on a block add up, two from the rifle (50 each), three from the SMG (102) or
// five shotgun pellets (100) pass the limit of 99 in damage_block.
constexpr Weapon WEAPONS[3] = {
    {"Rifle", 0.5f, 10, 50, 50, 0.006f, 1, 0.0001f, 0.05f, SOUND_SEMISHOOT, SOUND_SEMIRELOAD, 0.2f},
    {"SMG", 0.1f, 30, 120, 34, 0.012f, 1, 0.00005f, 0.0125f, SOUND_SMGSHOOT, SOUND_SMGRELOAD, 0.05f},
    {"Shotgun", 1.0f, 6, 48, 20, 0.024f, 8, 0.0002f, 0.1f, SOUND_SHOTGUNSHOOT, SOUND_SHOTGUNRELOAD, 0.3f},
};

constexpr float SHOT_RANGE = 128;
constexpr uint32_t BLOOD_COLOR = 0x0000FF;
constexpr float BLOOD_SPEED = 3.5f;
constexpr float BLOOD_SIZE = 0.4f;
constexpr float DESTROY_REQUEST_WAIT = 5; // seconds before a damaged block is asked for again

// The height follows the crouch bit directly, so it changes in one step.
float eye_height(const Player& p) {
    return (p.input_keys & INPUT_CROUCH) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING;
}

void eye_point(const Player& p, float out[3]) {
    out[0] = p.eye_pos[0];
    out[1] = p.eye_pos[1] + eye_height(p);
    out[2] = p.eye_pos[2];
}

// The sound is placed at the target, not at the shooter.
void hit_player_sound(const CameraHit& hit) {
    const Player& target = players[hit.player_id];
    const int clip = hit.body_part == BODY_HEAD ? SOUND_WHACK : SOUND_HITPLAYER;
    effects_sound(0, clip, hit.player_id, target.eye_pos[0], target.eye_pos[1], target.eye_pos[2]);
}

// Four pieces of the block fly from the air cell in front of the face that was hit.
void debris(const CameraHit& hit) {
    if (!effect_particle_debris) return;
    // The colour comes from the map, so this has to run while the block is still there.
    const uint32_t color = map_get(static_cast<int>(hit.x), static_cast<int>(hit.y), static_cast<int>(hit.z));
    effect_particle_debris(color, hit.prev_x + 0.5f, hit.prev_y + 0.5f, hit.prev_z + 0.5f);
}

void tracer(const Player& p, const float eye[3], const float dir[3]) {
    if (!effect_tracer) return;
    const float* v = p.velocity;
    // dir already includes the spread, so the tracer leaves along the pellet's own ray, with the
    // shooter's velocity added.
    effect_tracer(p.weapon, eye[0], eye[1], eye[2], dir[0] * 8 + v[0], dir[1] * 8 + v[1], dir[2] * 8 + v[2]);
}

void casing(const Player& p) {
    if (!effect_casing) return;
    const float velocity[3] = {p.gun_dir[0] * 3.5f, p.gun_dir[1] * 3.5f, p.gun_dir[2] * 3.5f};
    effect_casing(p.weapon, p.gun_pos, velocity, p.orientation);
}

// Damage on a block the local gun hit; once it is broken a destroy request
// goes out (not for the two lowest layers), else the hit shows as debris.
void damage_block(const Player& p, const CameraHit& hit, float now) {
    const int x = static_cast<int>(hit.x), y = static_cast<int>(hit.y), z = static_cast<int>(hit.z);
    const int amount = weapon_info(p.weapon).block_damage;
    BlockDamage* damage = block_damage_add(block_damage_key(x, y, z), amount, now);
    // From zero damage, a first rifle hit gives 50 and shows debris, a second gives 100 and asks
    // for the block. More hits within the next 5 seconds end in debris, which keeps repeated
    // requests for one cell out of the queue.
    if (damage->damage > 99 && now - damage->last_destroy_request > DESTROY_REQUEST_WAIT) {
        damage->last_destroy_request = now;
        // Layer 1 takes damage but is never requested; layer 0 is already filtered out in
        // local_pellet.
        if (y > 1) {
            PacketBlockAction packet{gamestate.local_player_id, BLOCK_DESTROY, {}};
            const int32_t cell[3] = {x, y, z};
            protocol_block_to_map(cell, packet.block);
            // The request waits in the tools' queue for the gun's own interval, 0.2 s for the
            // rifle.
            tools_queue_block_action(packet, weapon_info(p.weapon).destroy_interval);
            return;
        }
    }
    debris(hit);
}

void report_facing(const Player& p) {
    const uint8_t id = gamestate.local_player_id;
    const uint8_t buttons = p.input_buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY);
    // The buttons go out on a change, the orientation on every call.
    if (buttons != tools_input.last_sent_buttons) {
        tools_send_packet(PacketWeaponInput{id, buttons});
        tools_input.last_sent_buttons = buttons;
    }
    PacketOrientationData orientation;
    protocol_vector_to_map(p.orientation, orientation.orientation);
    tools_send_packet(orientation);
}

void local_pellet(const Player& p, float now) {
    const uint8_t id = gamestate.local_player_id;
    float dir[3], eye[3];
    weapon_spread(&p, p.orientation, dir);
    eye_point(p, eye);
    CameraHit hit;
    camera_hit(&hit, id, eye[0], eye[1], eye[2], dir[0], dir[1], dir[2], SHOT_RANGE);
    // This comes before the hit is handled, so the buttons and direction are sent ahead of
    // PacketHit. It runs per pellet: a shotgun shot sends the orientation eight times.
    report_facing(p);

    // A hit in layer 0 gives neither damage nor debris, just the tracer.
    if (hit.type == CAMERA_HIT_BLOCK && static_cast<int>(hit.y) != 0) {
        damage_block(p, hit, now);
    } else if (hit.type == CAMERA_HIT_PLAYER) {
        hit_player_sound(hit);
        weapon_blood(hit);
        // No health changes here; the hit is reported with its body part.
        tools_send_packet(PacketHit{hit.player_id, hit.body_part});
    }
    tracer(p, eye, dir);
}

} // namespace

const Weapon& weapon_info(uint8_t weapon) { return WEAPONS[weapon <= 2 ? weapon : 0]; }

// ---------------------------------------------------------------- spread

uint32_t weapon_spread_state = 1;

int weapon_spread_draw() {
    // The unsigned product wraps at 32 bits, which the generator relies on. State 1 becomes
    // 2745024, and its upper bits give 41 as the first draw; draws lie in 0..32767.
    weapon_spread_state = weapon_spread_state * 214013u + 2531011u;
    return static_cast<int>(weapon_spread_state >> 16 & 0x7FFF);
}

void weapon_spread(const Player* player, const float direction[3], float out[3]) {
    const float s = weapon_info(player->weapon).spread;
    for (int i = 0; i < 3; i++) {
        // Separate statements fix the order of the two draws. Their difference centres on zero and
        // reaches about twice the spread. With the rifle and a fresh state they are 41 and 18467,
        // so x moves by 0.006 * -18426 / 16383, about -0.00675.
        const int first = weapon_spread_draw();
        const int second = weapon_spread_draw();
        float a = s * static_cast<float>(first - second) / 16383.0f;
        if (player->input_buttons & BUTTON_SECONDARY) a *= 0.5f;
        if ((player->input_keys & INPUT_CROUCH) && player->weapon != WEAPON_SHOTGUN) a *= 0.5f;
        out[i] = direction[i] + a;
    }
}

// ---------------------------------------------------------------- recoil

void weapon_recoil(const RecoilInput& in, float* yaw, float* pitch) {
    const Weapon& w = weapon_info(in.weapon);
    // The low nine bits give -255.5 to 255.5, never 0, and a clear bit 9 flips the sign. At 1000
    // ms they hold 488 and bit 9 is set, so the rifle's kick is 232.5 * 0.0001 = 0.02325.
    float h = (static_cast<float>(in.ms & 0x1FF) - 255.5f) * w.recoil_h;
    if ((in.ms & 0x200) == 0) h = -h;
    float v = w.recoil_v;
    if (in.moving && !in.aiming) {
        h *= 2;
        v *= 2;
    }
    // Being airborne wins over crouching; with unaimed movement it makes the kick four times as
    // large.
    if (in.airborne) {
        h *= 2;
        v *= 2;
    } else if (in.crouched) {
        h *= 0.5f;
        v *= 0.5f;
    }
    const float oy = in.orientation_y;
    // Looking steeply up or down the horizontal kick fades out.
    *yaw += std::sqrt(std::max(0.0f, 1 - oy * oy * oy * oy)) * h;
    *pitch = std::clamp(*pitch - v, CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
    // One correction is enough for a yaw that came in range: the largest kick, a shotgun's when
    // moving unaimed in the air, is about 0.2.
    if (*yaw >= CAMERA_YAW_TURN) *yaw -= CAMERA_YAW_TURN;
    if (*yaw < 0) *yaw += CAMERA_YAW_TURN;
}

// ---------------------------------------------------------------- shots

void weapon_blood(const CameraHit& hit) {
    const Player& target = players[hit.player_id];
    const float* eye = target.eye_pos;
    const float height = eye[1] + weapon_blood_offset(hit.body_part);
    if (!effect_particle_burst) return;
    effect_particle_burst(BLOOD_COLOR, eye[0], height, eye[2], BLOOD_SPEED, BLOOD_SIZE);
}

// The offsets count from the target's raw eye_pos, without the height that eye_point adds.
float weapon_blood_offset(int body_part) {
    switch (body_part) {
    case BODY_HEAD: return 1.0f;
    case BODY_ARMS: return 0.25f;
    case BODY_LEGS: return -1.0f;
    default: return 0;
    }
}

void weapon_shoot(float now) {
    const Player& p = players[gamestate.local_player_id];
    const Weapon& w = weapon_info(p.weapon);
    // All pellets are traced before the recoil turns the camera. Neither the shot interval nor the
    // ammunition is checked here, so that is up to the caller.
    for (int i = 0; i < w.pellets; i++) local_pellet(p, now);

    const uint8_t movement = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT;
    RecoilInput recoil{p.weapon,
                       static_cast<uint32_t>(static_cast<int64_t>(now * 1000.0)),
                       (p.input_keys & movement) != 0,
                       (p.input_buttons & BUTTON_SECONDARY) != 0,
                       p.airborne != 0,
                       (p.input_keys & INPUT_CROUCH) != 0,
                       p.orientation[1]};
    weapon_recoil(recoil, &camera.yaw, &camera.pitch);
    effects_sound(1, w.shoot_sound, gamestate.local_player_id, p.pos[0], p.pos[1], p.pos[2]);
    casing(p);
}

void weapon_remote_shot(int id, float now) {
    Player& p = players[id];
    const Weapon& w = weapon_info(p.weapon);
    // Rate and ammunition are limited here, so calls may come more often than the gun fires. A
    // refused call changes nothing.
    if (!(now - p.remote_last_shot > w.shot_interval) || p.ammo_clip < 1) return;
    p.ammo_clip--;
    effects_sound(0, w.shoot_sound, id, p.pos[0], p.pos[1], p.pos[2]);
    float dir[3], eye[3];
    // One ray stands for the whole shot, even the shotgun's. Its six draws advance the same
    // generator the local spread uses.
    weapon_spread(&p, p.orientation, dir);
    eye_point(p, eye);
    CameraHit hit;
    camera_hit(&hit, id, eye[0], eye[1], eye[2], dir[0], dir[1], dir[2], SHOT_RANGE);
    tracer(p, eye, dir);
    casing(p);
    if (hit.type == CAMERA_HIT_BLOCK) {
        debris(hit);
    } else if (hit.type == CAMERA_HIT_PLAYER) {
        hit_player_sound(hit);
        weapon_blood(hit);
    }
    p.remote_last_shot = now;
}
