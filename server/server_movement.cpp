/*
 * Runs the game's movement rules over one record per player and reports the outcome in
 * ServerPlayer. A spawn fills the record first; key reports then change its keys and crouch state,
 * and each step takes tool, buttons and facing from info before moving the body. The record works
 * in the world frame and info in the map frame, so positions are converted on the way in and out.
 * Inputs, accepted reports and steps end by copying the position to info, which keeps the two in
 * agreement.
 */
#include "server_movement.h"

#include "base/log.h"

#include <cmath>
#include <cstring>

namespace {

// Adapts the map query to the rules' callback, which passes the map as an untyped pointer; it must
// be a ServerMap.
int solid(const void* map, int x, int y, int z) {
    return server_map_solid(static_cast<const ServerMap*>(map), x, y, z);
}

void copy_position_out(const ServerMovement* m, ServerPlayer* info) {
    protocol_point_to_map(m->body.pos, info->pos);
}

void set_position(ServerMovement* m, const float map_pos[3]) {
    protocol_point_to_world(map_pos, m->body.pos);
    // The eye follows at once, so it does not stay behind at the old place.
    std::memcpy(m->body.eye_pos, m->body.pos, sizeof m->body.pos);
}

} // namespace

// Holds only the pointer, so the map must outlive the result.
MovementMap server_movement_map(const ServerMap* map) { return MovementMap{solid, map}; }

void server_movement_spawn(ServerMovement* m, const ServerPlayer& info) {
    *m = ServerMovement{};
    // The fresh record has its position_time far in the past, so the first report after a spawn is
    // not refused as too soon.
    Player& b = m->body;
    b.alive = 1;
    b.connected = 1;
    b.team = uint8_t(info.team);
    b.weapon = info.weapon;
    b.held_tool = info.tool;
    set_position(m, info.pos);
    protocol_vector_to_world(info.orientation, b.orientation);
    std::memcpy(b.orientation_smooth, b.orientation, sizeof b.orientation);
}

// Unlike a spawn this keeps the keys, the step count and the time of the last accepted report.
void server_movement_teleport(ServerMovement* m, const ServerPlayer& info) {
    set_position(m, info.pos);
    for (float& v : m->body.velocity) v = 0;
}

void server_movement_input(ServerMovement* m, ServerPlayer* info, uint8_t keys, const MovementMap& map,
                           float now) {
    Player& b = m->body;
    const bool was_crouched = b.input_keys & INPUT_CROUCH, crouch = keys & INPUT_CROUCH;
    if (keys != info->input_keys)
        log_info("player %d keys 0x%02X at %.4f %.4f %.4f, step %u, %.3f s", info->id, keys, info->pos[0],
                 info->pos[1], info->pos[2], m->steps, now);
    // The crouch bit keeps the record's value and is left to the two calls below. When standing up
    // is refused it stays set, and the next key report without crouch tries again.
    b.input_keys = uint8_t((keys & ~INPUT_CROUCH) | (b.input_keys & INPUT_CROUCH));
    if (crouch && !was_crouched) movement_crouch(&b);
    else if (!crouch && was_crouched) movement_stand_up(&b, map);
    info->input_keys = keys;
    copy_position_out(m, info);
}

bool server_movement_position(ServerMovement* m, ServerPlayer* info, const float pos[3], float now) {
    const char* refused = nullptr;
    if (now - m->position_time < SERVER_POSITION_INTERVAL) refused = "too soon after the last";
    // Written as a negated comparison so that a NaN coordinate is refused as well.
    for (int i = 0; i < 3 && !refused; i++)
        if (!(std::fabs(pos[i] - info->pos[i]) <= SERVER_POSITION_REACH)) refused = "too far from the server's";
    if (refused) {
        // A client that moves by the same rules is never corrected: each one is worth a look.
        log_info("player %d corrected to %.2f %.2f %.2f: its position %.2f %.2f %.2f came %s, %.3f s", info->id,
                 info->pos[0], info->pos[1], info->pos[2], pos[0], pos[1], pos[2], refused, now);
        return false;
    }
    // The record keeps its own velocity and steps on from the client's position: with both positions
    // in the log, the server's own steps can be told apart from what the reports moved it.
    log_info("player %d took its position %.4f %.4f %.4f, the server's %.4f %.4f %.4f, step %u, %.3f s",
             info->id, pos[0], pos[1], pos[2], info->pos[0], info->pos[1], info->pos[2], m->steps, now);
    m->position_time = now;
    set_position(m, pos);
    copy_position_out(m, info);
    return true;
}

int server_fall_damage(float landing_speed) {
    // Negated so that a NaN speed does no harm.
    if (!(landing_speed > SERVER_FALL_HARMLESS)) return 0;
    const float over = landing_speed - SERVER_FALL_HARMLESS;
    const float damage = over * over * 4096;
    // A speed of 0.68 is 0.1 over: 0.01 x 4096 = 40.96, so 40 points. The limit is reached at
    // about 0.736. It is compared as a float, before the conversion, so a huge speed cannot
    // overflow the int.
    return damage >= SERVER_FALL_DAMAGE_MAX ? SERVER_FALL_DAMAGE_MAX : int(damage);
}

int server_movement_step(ServerMovement* m, ServerPlayer* info, const MovementMap& map, float now) {
    if (info->team == PROTOCOL_TEAM_SPECTATOR) return 0; // spectators fly where they like
    Player& b = m->body;
    b.held_tool = info->tool;
    b.input_buttons = info->input_buttons;
    protocol_vector_to_world(info->orientation, b.orientation);
    // The client asks for a jump in every step it holds the key on the ground.
    if ((b.input_keys & INPUT_JUMP) && !b.airborne) b.jump = 1;
    const MovementEvents events = movement_step(&b, map, now);
    m->steps++;
    copy_position_out(m, info);

    const int damage = server_fall_damage(events.landing_speed);
    if (damage > 0) log_info("player %d fell at speed %.2f: %d damage", info->id, events.landing_speed, damage);
    return damage;
}
