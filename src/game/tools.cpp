// The tools.
//
//   sending      the block-action queue and its intervals
//   switching    switch timers, keys, wheel, last tool, automatic switch
//   reloading    tools_reload, tools_reload_progress
//   mouse        tools_mouse_click: grenade pin and throw, aim, block lines
//   frame        the local hand, the spade, remote shots, aim target, preview
//   palette      colour keys and sampling
#include "game/tools.h"

#include "base/assets.h"
#include "base/config.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/ingame.h"
#include "game/player.h"
#include "game/weapons.h"
#include "world/map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>

// Turns the local player's buttons, wheel and clock into tool use: shots, block changes, grenades,
// spade blows, reloads and colours. The mouse callback records button state in tools_input and
// timestamps in the Player record, and handles what belongs to the moment of a click; tools_frame
// then acts on whatever is still held. Block changes wait in block_queue and leave at their
// intervals, while the other packets go out at once. tools_frame also runs spades and gunfire for
// the other players, refreshes tools_aim and tools_preview, flushes the queue, and clears
// left_clicked last, so a quick tap survives until a frame has seen it.
void (*tools_send)(const std::vector<uint8_t>& packet) = nullptr;
// Called as (column, row), each 0 to 7. While it is null the palette keys do nothing.
uint32_t (*tools_palette_color)(int shade, int hue) = nullptr;
ToolsInput tools_input;
ToolsPreview tools_preview;
// An id of -1 with distance FLT_MAX means no target, so the first hit found is nearer than the
// start value.
AimTarget tools_aim = {-1, 0, FLT_MAX};

namespace {

constexpr float USE_WAIT = 0.5f;       // after a use or a switch before the next
constexpr float SWITCH_HOLD = 0.8f;    // a held button counts as pressed this much after a switch
constexpr float BUILD_REACH_SQ = 25;   // squared distance from the camera
constexpr float GRENADE_FUSE = 3;
constexpr float SPADE_RANGE = 4;
constexpr float SAMPLE_RANGE = 128;
constexpr uint8_t BLOCKS_MAX = 50;

// is_line chooses which of action and line is sent; the other one stays empty.
struct QueuedBlock {
    bool is_line;
    PacketBlockAction action;
    PacketBlockLine line;
    // Seconds that must have passed since the last block send, whatever that was, before this
    // entry may leave.
    float interval;
    uint8_t tool; // in hand when it was queued
};
// First in, first out, and only the front is ever considered for sending: an entry with a long
// interval holds back everything behind it.
std::deque<QueuedBlock> block_queue;

float now() { return gamestate_clock(); }
uint8_t local_id() { return gamestate.local_player_id; }
Player& local() { return players[gamestate.local_player_id]; }

bool first_person() { return camera.mode == CAMERA_FIRST_PERSON; }
bool chat_closed() { return chat_input_mode == CHAT_INPUT_CLOSED; }
// The reserve counts too, so a gun with an empty clip can still be selected and reloaded.
bool has_ammo() { return gamestate.local_ammo_clip + gamestate.local_ammo_reserve > 0; }

float camera_distance_sq(int x, int y, int z) {
    const float dx = x - camera.x, dy = y - camera.y, dz = z - camera.z;
    return dx * dx + dy * dy + dz * dz;
}

// A cell the local player may build on or start a line at.
bool in_reach(const BlockPick& c) { return c.y >= 2 && camera_distance_sq(c.x, c.y, c.z) < BUILD_REACH_SQ; }

void to_map(const int32_t world[3], int32_t map[3]) { protocol_block_to_map(world, map); }

// Takes world coordinates; the packet carries map coordinates, so the conversion has to happen
// before queuing.
void queue_block(uint8_t action, int x, int y, int z, float interval) {
    PacketBlockAction packet{local_id(), action, {}};
    const int32_t cell[3] = {x, y, z};
    to_map(cell, packet.block);
    tools_queue_block_action(packet, interval);
}

// ---------------------------------------------------------------- switching

void change_tool(uint8_t tool, bool sound) {
    Player& p = local();
    // Saved before the overwrite below: tools_last_tool goes back to it, and a second call returns
    // again.
    gamestate.local_previous_tool = p.held_tool;
    p.held_tool = tool;
    tools_switch_timers(&p, now());
    if (sound) effects_sound(1, SOUND_SWITCH, local_id(), p.pos[0], p.pos[1], p.pos[2]);
}

// Steps spade, block, gun, grenade, spade, passing over what has run out. The result can be the
// tool already held, which tools_select_wheel takes as no switch.
uint8_t wheel_down(uint8_t tool) {
    const bool blocks = gamestate.local_blocks > 0, grenades = gamestate.local_grenades > 0;
    switch (tool) {
    case TOOL_SPADE:
        if (blocks) return TOOL_BLOCK;
        return has_ammo() ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_BLOCK: return has_ammo() ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_GUN: return grenades ? TOOL_GRENADE : TOOL_SPADE;
    default: return TOOL_SPADE;
    }
}

// Steps the other way round: spade, grenade, gun, block, spade.
uint8_t wheel_up(uint8_t tool) {
    switch (tool) {
    case TOOL_SPADE: return gamestate.local_grenades > 0 ? TOOL_GRENADE : TOOL_GUN;
    case TOOL_GUN: return gamestate.local_blocks > 0 ? TOOL_BLOCK : TOOL_SPADE;
    case TOOL_GRENADE: return has_ammo() ? TOOL_GUN : TOOL_BLOCK;
    default: return TOOL_SPADE;
    }
}

// ---------------------------------------------------------------- reloading

// Shells or rounds a reload moves from the reserve into the magazine.
int reload_amount() {
    const int magazine = weapon_info(local().weapon).magazine;
    // The least of three limits: with a magazine of 10, 4 in the clip and 3 in reserve, min(10, 3,
    // 6) moves 3. The result is negative if the clip holds more than a magazine, so callers test
    // for less than 1 or clamp at 0.
    return std::min({magazine, static_cast<int>(gamestate.local_ammo_reserve),
                     magazine - static_cast<int>(gamestate.local_ammo_clip)});
}

// Only the shotgun's reload can be broken off by a click. Its shells go in one at a time, so those
// already loaded stay in the clip.
void cancel_shotgun_reload(Player& p) {
    if (!gamestate.local_reloading || p.weapon != WEAPON_SHOTGUN) return;
    gamestate.local_reloading = false;
    // Zeroed timestamps lie far enough back to pass the USE_WAIT tests once the clock is beyond
    // half a second, so the gun can fire without waiting for the lowered item to come up.
    p.item_use_time = 0;
    p.item_lowered = 0;
    p.item_ready_time = 0;
}

// Holds fire back for USE_WAIT through item_ready_time, and local_hand clears item_lowered after
// the same span. Calling it again pushes both forward, which is how a reload keeps the gun down.
void lower_item(Player& p, float t) {
    p.item_ready_time = t;
    p.item_lowered_time = t;
    p.item_lowered = 1;
}

// ---------------------------------------------------------------- grenades

void release_grenade(Player& p, float fuse, bool thrown) {
    float velocity[3] = {};
    // A throw adds the player's own movement to the facing direction; a grenade that goes off in
    // the hand keeps zero velocity.
    if (thrown)
        for (int i = 0; i < 3; i++) velocity[i] = p.orientation[i] + p.velocity[i];
    // Not guarded here: both callers make sure beforehand that at least one grenade is left.
    gamestate.local_grenades--;
    PacketGrenade packet{local_id(), fuse, {}, {}};
    protocol_point_to_map(p.pos, packet.pos);
    protocol_vector_to_map(velocity, packet.velocity);
    tools_send_packet(packet);
    // The local grenade is made from the packet just sent, so both start from the same position,
    // velocity and fuse.
    grenade_add(packet);
}

// ---------------------------------------------------------------- mouse

void left_button(Player& p, bool pressed) {
    const float t = now();
    // Recorded before the first-person test, so a release is noticed even if the camera mode
    // changed while the button was down.
    tools_input.left_held = pressed;
    if (pressed) tools_input.left_clicked = true;
    if (!first_person()) return;
    if (t - p.item_use_time >= USE_WAIT && p.held_tool == TOOL_GRENADE && gamestate.local_grenades > 0) {
        if (pressed) {
            effects_sound(0, SOUND_PIN, local_id(), p.pos[0], p.pos[1], p.pos[2]);
        } else {
            // The fuse burns from the press: pressed at 10.0 and released at 11.2, it has 1.8
            // seconds left. Held for 3 seconds or longer it clamps to 0, and the grenade is
            // dropped instead of thrown.
            const float fuse = std::max(0.0f, GRENADE_FUSE - (t - p.primary_time));
            release_grenade(p, fuse, fuse != 0);
            p.item_use_time = t;
        }
    }
    if (!pressed) return;
    // Set on a press only. The grenade release above relies on this still being the time of the
    // press.
    p.primary_time = t;
    if (p.held_tool != TOOL_GUN) return;
    // Has to come before the empty-clip test, which reads the item_use_time that this may reset.
    cancel_shotgun_reload(p);
    if (gamestate.local_ammo_clip == 0 && t - p.item_use_time >= USE_WAIT) {
        effects_sound(1, SOUND_EMPTY, local_id(), p.pos[0], p.pos[1], p.pos[2]);
        center_message_show("RELOAD", COLOR_RED, 0.4f);
    }
}

void right_press(Player& p) {
    const float t = now();
    if (p.held_tool == TOOL_GUN) {
        const bool sprinting = p.input_keys & INPUT_SPRINT;
        // With hold_down_sights off, each press flips the aim bit, except while the gun is lowered
        // or the sprint key is down.
        if (!settings.hold_down_sights && !p.item_lowered && !sprinting) p.input_buttons ^= BUTTON_SECONDARY;
        tools_input.line_drag = false;
    } else if (p.held_tool == TOOL_BLOCK) {
        // Cleared first, so a press that finds no valid cell cannot leave an earlier start point
        // for right_release to draw from.
        tools_input.line_drag = false;
        BlockPick c;
        if (t - p.item_use_time >= USE_WAIT && block_pick(&c) && c.y > 1 &&
            camera_distance_sq(c.x, c.y, c.z) < BUILD_REACH_SQ) {
            tools_input.line_drag = true;
            tools_input.line_start[0] = c.x;
            tools_input.line_start[1] = c.y;
            tools_input.line_start[2] = c.z;
        }
    }
    tools_input.right_held = true;
    p.secondary_time = t;
}

void right_release(Player& p) {
    // The tool is tested again because it may have changed while the button was down; the drag is
    // then dropped without a packet.
    if (tools_input.line_drag && p.held_tool == TOOL_BLOCK) {
        BlockPick c;
        if (block_pick(&c) && in_reach(c)) {
            PacketBlockLine packet{local_id(), {}, {}};
            const int32_t end[3] = {c.x, c.y, c.z};
            to_map(tools_input.line_start, packet.start);
            to_map(end, packet.end);
            // No cell array is passed, as only the count is needed. The line is queued whole or
            // not at all: 7 cells with 5 blocks in hand sends nothing and costs nothing.
            const int n = block_line(packet.start, packet.end, nullptr);
            if (gamestate.local_blocks >= n) {
                tools_queue_block_line(packet);
                gamestate.local_blocks = static_cast<uint8_t>(gamestate.local_blocks - n);
            }
        }
        // Set even when no line was queued, so the next build or line start waits USE_WAIT after
        // any finished drag.
        p.item_use_time = now();
    }
    tools_input.line_drag = false;
    tools_input.right_held = false;
}

// ---------------------------------------------------------------- frame: the local hand

// A click that begins and ends between two frames (a touchpad's tap) counts as
// held for the next frame.
bool primary_held() { return (tools_input.left_held || tools_input.left_clicked) && chat_closed(); }

void fire(Player& p, float t) {
    // item_ready_time is the last moment the item was lowered, so a tool switch or a running
    // reload keeps the gun silent until USE_WAIT has passed. The negated comparison also refuses
    // if a time is not a number.
    if (!(t - p.item_ready_time >= USE_WAIT) || !primary_held() || p.held_tool != TOOL_GUN ||
        gamestate.local_ammo_clip == 0)
        return;
    if (!(t - local_player.last_shot >= weapon_info(p.weapon).shot_interval)) return;
    weapon_shoot(t);
    gamestate.local_ammo_clip--;
    // Spaces the shots here, and player_view_offset derives the kick of the gun from it.
    local_player.last_shot = t;
}

// The cell is not one of the two the player stands in.
bool own_cell(const BlockPick& c) {
    const int x = static_cast<int>(camera.x), y = static_cast<int>(camera.y), z = static_cast<int>(camera.z);
    // True for the cell the camera is in and the one below it; build refuses both so that players
    // do not wall themselves in.
    return c.x == x && c.z == z && (c.y == y || c.y == y - 1);
}

void build(Player& p, float t) {
    if (!primary_held() || p.held_tool != TOOL_BLOCK || !(t - p.item_use_time >= USE_WAIT) ||
        gamestate.local_blocks == 0)
        return;
    BlockPick c;
    if (!block_pick(&c) || !in_reach(c) || own_cell(c)) return;
    p.item_use_time = t;
    // Taken off now and not at the echo, so a held button cannot ask for more blocks than the
    // player has.
    gamestate.local_blocks--;
    // The block appears when the server echoes the action.
    queue_block(BLOCK_BUILD, c.x, c.y, c.z, BLOCK_SEND_INTERVAL);
}

// Covers the grenade that is never let go: pressed at 10.0 and still held just after 13.0, it
// leaves with a fuse of 0 and no velocity. An earlier release is handled by left_button.
void cook_grenade(Player& p, float t) {
    if (p.held_tool != TOOL_GRENADE || !primary_held() || gamestate.local_grenades == 0 ||
        !(t - p.primary_time > GRENADE_FUSE))
        return;
    release_grenade(p, 0, false);
    // Restarts the count for the next grenade. Without it, a button still held would set off
    // another one in the following frame.
    p.primary_time = t;
}

void local_hand(Player& p, float t) {
    // The trigger bit as the local step takes it, set here as well: a shot
    // reports it first, and servers count a hit only while they know it is down.
    const uint8_t trigger = primary_held() ? BUTTON_PRIMARY : 0;
    p.input_buttons = static_cast<uint8_t>((p.input_buttons & ~BUTTON_PRIMARY) | trigger);
    if (p.item_lowered && t - p.item_lowered_time >= USE_WAIT) p.item_lowered = 0;
    // Runs before fire because it lowers the gun again while the reload lasts; the new
    // item_ready_time makes fire refuse in this same frame.
    if (gamestate.local_reloading) tools_reload_progress(t);
    fire(p, t);
    build(p, t);
    cook_grenade(p, t);
}

// ---------------------------------------------------------------- frame: the spade

void spade_hit(int id, Player& p, bool is_local, float t) {
    CameraHit hit;
    camera_hit_player(&hit, id, SPADE_RANGE);
    // A block in layer 0 counts as a miss: the spade makes its swinging sound and does no damage.
    if (hit.type == CAMERA_HIT_BLOCK && static_cast<int>(hit.y) == 0) hit.type = CAMERA_HIT_NONE;
    if (hit.type == CAMERA_HIT_BLOCK) {
        const int x = static_cast<int>(hit.x), y = static_cast<int>(hit.y), z = static_cast<int>(hit.z);
        effects_sound(0, SOUND_HITGROUND, -1, x + 0.5f, y + 0.5f, z + 0.5f);
        bool removed = false;
        if (is_local) {
            BlockDamage* damage = block_damage_add(block_damage_key(x, y, z), 50, t);
            // A blow deals 50, so one alone stays under the limit and 100 passes it. The 5 seconds
            // stop further blows from asking again for the same block while the server's answer is
            // on its way.
            if (damage->damage > 99 && t - damage->last_destroy_request > 5) {
                damage->last_destroy_request = t;
                // Layer 1 can be struck and shows debris, but its removal is not requested.
                if (y > 1) {
                    queue_block(BLOCK_DESTROY, x, y, z, BLOCK_SEND_INTERVAL);
                    // The block gained is counted at once and capped: 49 becomes 50, and 50 stays
                    // 50.
                    gamestate.local_blocks = static_cast<uint8_t>(std::min(gamestate.local_blocks + 1, 50));
                    removed = true;
                }
            }
        }
        // Debris stands for a blow that did not request removal. For other players removed is
        // never set, so their block hits come through here too.
        if (!removed && effect_particle_debris)
            effect_particle_debris(map_get(x, y, z), hit.prev_x + 0.5f, hit.prev_y + 0.5f, hit.prev_z + 0.5f);
    } else if (hit.type == CAMERA_HIT_PLAYER) {
        effects_sound(0, SOUND_WHACK, id, p.pos[0], p.pos[1], p.pos[2]);
        weapon_blood(hit);
        // Only the local player's hits are reported; for the others this client plays just the
        // sound and the blood.
        if (is_local) tools_send_packet(PacketHit{hit.player_id, HIT_MELEE});
    } else {
        effects_sound(0, SOUND_WOOSH, id, p.pos[0], p.pos[1], p.pos[2]);
    }
    p.spade_armed = 1;
    p.item_anim_kind = ITEM_ANIM_SPADE_HIT;
    p.item_anim_start = t;
}

void spade_dig(int id, Player& p, bool is_local, float t) {
    // The first call after the buttons were up finds the spade unarmed and only starts the
    // animation. If the button stays down, the next call comes more than a second later, and that
    // one strikes.
    if (p.spade_armed) {
        CameraHit hit;
        camera_hit_player(&hit, id, SPADE_RANGE);
        if (hit.type == CAMERA_HIT_BLOCK && hit.y > 1) {
            const int x = static_cast<int>(hit.x), y = static_cast<int>(hit.y), z = static_cast<int>(hit.z);
            effects_sound(0, SOUND_HITGROUND, -1, x + 0.5f, y + 0.5f, z + 0.5f);
            if (is_local) queue_block(BLOCK_SPADE_DESTROY, x, y, z, BLOCK_SEND_INTERVAL);
        } else {
            effects_sound(0, SOUND_WOOSH, id, p.pos[0], p.pos[1], p.pos[2]);
        }
    }
    p.spade_armed = 1;
    p.item_anim_kind = ITEM_ANIM_DIG;
    p.item_anim_start = t;
}

void spade(int id, float t) {
    Player& p = players[id];
    const bool is_local = id == local_id();
    bool primary, secondary;
    if (is_local) {
        // The local player's buttons come from tools_input and count only in first person with the
        // chat closed; the others' come from the button bits in their records.
        primary = first_person() && primary_held();
        secondary = first_person() && tools_input.right_held && chat_closed();
    } else {
        primary = p.input_buttons & BUTTON_PRIMARY;
        secondary = p.input_buttons & BUTTON_SECONDARY;
    }
    // Handled before the alive and tool tests below, so letting go disarms the spade even for a
    // dead player or one who has changed tools.
    if (!primary && !secondary) {
        p.spade_armed = 0;
        if (p.item_anim_kind == ITEM_ANIM_SPADE_HIT && t - p.item_anim_start > 0.2f) p.item_anim_kind = 0;
        // A start of 0 ends the dig animation at once and lets the next press pass the one-second
        // test without waiting out the old swing. A hit, by contrast, plays out its 0.2 seconds
        // above.
        if (p.item_anim_kind == ITEM_ANIM_DIG) p.item_anim_start = 0;
        return;
    }
    if (!p.alive || p.held_tool != TOOL_SPADE || !(t - p.item_use_time >= USE_WAIT)) return;
    // The hit is tried first. It sets item_anim_start to t, so with both buttons down the dig test
    // below fails in the same frame.
    if (primary && t - p.item_anim_start > 0.2f) spade_hit(id, p, is_local, t);
    if (secondary && t - p.item_anim_start > 1) spade_dig(id, p, is_local, t);
}

// ---------------------------------------------------------------- frame: others, aim, preview

int body_part_of(int box) {
    // Both leg boxes fall to the default and count as one body part.
    switch (box) {
    case BODY_BOX_HEAD: return BODY_HEAD;
    case BODY_BOX_ARMS: return BODY_ARMS;
    case BODY_BOX_TORSO: return BODY_TORSO;
    default: return BODY_LEGS;
    }
}

const Player* viewed_player();

void aim_target() {
    tools_aim = {-1, 0, FLT_MAX};
    if (!camera_body_test) return;
    float dir[3];
    camera_direction(camera.pitch, camera.yaw, dir);
    const float start[3] = {camera.x, camera.y, camera.z};
    const float reach = settings.render_distance + 2;
    // Looking through a followed player's eyes, the ray starts inside its head.
    const Player* viewer = viewed_player();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!p.connected || !p.alive || id == local_id() || &p == viewer) continue;
        const float dx = p.pos[0] - camera.x, dz = p.pos[2] - camera.z;
        // Cheap tests first: flat distance, then the frustum, and only then the ray against the
        // body boxes.
        if (dx * dx + dz * dz > reach * reach) continue;
        if (!box_in_frustum(p.pos[0], p.pos[1], p.pos[2], 1, 2)) continue;
        // Cleared for each player, since the body test only adds hits and keeps the nearer
        // distance; old entries would carry over to the next player.
        BodyHits hits{};
        camera_body_test(id, start, dir, &hits);
        for (int box = 0; box < BODY_BOX_COUNT; box++)
            if (hits.hit[box] && hits.distance[box] < tools_aim.distance)
                tools_aim = {id, body_part_of(box), hits.distance[box]};
    }
}

// The player whose hands the view shows: the local one in first person, the
// followed one through its eyes.
const Player* viewed_player() {
    if (first_person()) return &local();
    if ((camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_FOLLOW) && camera_follow)
        return &players[camera_follow_id & 0xFF];
    return nullptr;
}

void preview() {
    // Zeroed first, so each early return below leaves nothing to draw.
    tools_preview.count = 0;
    const Player* v = viewed_player();
    if (!v || v->held_tool != TOOL_BLOCK || (v->input_keys & INPUT_SPRINT)) return;
    const bool is_local = v == &local();
    BlockPick c;
    const float* o = v->orientation_smooth;
    bool found;
    // The local player uses the same pick as build and right_release, so the preview marks the
    // cell they would use. For a followed player the ray is walked along its smoothed facing.
    if (is_local) found = block_pick(&c);
    else found = grid_walk(GRID_WALK_PLACEMENT, camera.x, camera.y, camera.z, o[0], o[1], o[2], &c);
    if (!found || c.y <= 1 || !(camera_distance_sq(c.x, c.y, c.z) < BUILD_REACH_SQ)) return;

    const int32_t end[3] = {c.x, c.y, c.z};
    // Traced between the same map coordinates that right_release sends, then converted back to
    // world cells for drawing.
    if (is_local && tools_input.line_drag && (v->input_buttons & BUTTON_SECONDARY)) {
        int32_t a[3], b[3], cells[PROTOCOL_BLOCK_LINE_MAX][3];
        to_map(tools_input.line_start, a);
        to_map(end, b);
        tools_preview.count = block_line(a, b, cells);
        for (int i = 0; i < tools_preview.count; i++)
            protocol_block_to_world(cells[i], tools_preview.cells[i]);
    } else {
        tools_preview.count = 1;
        memcpy(tools_preview.cells[0], end, sizeof end);
    }
    // The block count is known only for the local player; a followed one is taken to have the full
    // 50.
    tools_preview.buildable = is_local ? gamestate.local_blocks : BLOCKS_MAX;
}

// ---------------------------------------------------------------- palette

void send_color(const uint8_t color[3]) {
    PacketSetColor packet{local_id(), {color[0], color[1], color[2]}};
    tools_send_packet(packet);
}

} // namespace

// ---------------------------------------------------------------- sending

void tools_queue_block_action(const PacketBlockAction& packet, float interval) {
    // A full queue refuses the newcomer and keeps what is already waiting in order.
    if (block_queue.size() >= BLOCK_SEND_QUEUE_MAX) {
        log_warn("Block action dropped: %i are waiting", static_cast<int>(block_queue.size()));
        return;
    }
    // The tool is noted now, because tools_flush_block_queue compares it with the one in hand at
    // sending time.
    block_queue.push_back({false, packet, {}, interval, local().held_tool});
}

void tools_queue_block_line(const PacketBlockLine& packet) {
    if (block_queue.size() >= BLOCK_SEND_QUEUE_MAX) {
        log_warn("Block line dropped: %i are waiting", static_cast<int>(block_queue.size()));
        return;
    }
    block_queue.push_back({true, {}, packet, BLOCK_SEND_INTERVAL, local().held_tool});
}

void tools_flush_block_queue(float t) {
    // Servers judge a change by the tool in hand when it arrives: what another
    // tool queued (the blocks a shot broke, with the gun put away) would be
    // refused or taken for something else.
    const uint8_t held = local().held_tool;
    std::erase_if(block_queue, [held](const QueuedBlock& q) { return q.tool != held; });
    // With a positive interval one entry leaves per call: after a send at t, the next test
    // compares 0 with the interval and stops. Entries with interval 0 all leave together.
    while (!block_queue.empty() && t - tools_input.last_block_send >= block_queue.front().interval) {
        const QueuedBlock& q = block_queue.front();
        if (q.is_line) tools_send_packet(q.line);
        else tools_send_packet(q.action);
        tools_input.last_block_send = t;
        // Popped last, as q refers to the front element and would dangle after this.
        block_queue.pop_front();
    }
}

int tools_block_queue_size() { return static_cast<int>(block_queue.size()); }

// Resets input, queue, preview and aim only; the player records and the counts in gamestate are
// left as they are.
void tools_reset() {
    tools_input = ToolsInput{};
    block_queue.clear();
    tools_preview.count = 0;
    tools_aim = {-1, 0, FLT_MAX};
}

// ---------------------------------------------------------------- switching

void tools_switch_timers(Player* p, float t) {
    // Set in the future, so a button held through the switch counts as pressed only from then on.
    // A grenade taken in hand this way starts its fuse at that moment.
    if (tools_input.left_held) p->primary_time = t + SWITCH_HOLD;
    if (tools_input.right_held) p->secondary_time = t + SWITCH_HOLD;
    lower_item(*p, t);
    // 0.3 plus USE_WAIT makes 0.8, the same as SWITCH_HOLD: the new tool becomes usable just when
    // the held button starts to count.
    p->item_use_time = t + 0.3f;
}

void tools_select(uint8_t tool) {
    if (tool > TOOL_GRENADE || tool == local().held_tool) return;
    change_tool(tool, true);
}

void tools_select_wheel(int direction) {
    if (direction == 0) return;
    Player& p = local();
    const uint8_t tool = direction < 0 ? wheel_down(p.held_tool) : wheel_up(p.held_tool);
    if (tool == p.held_tool) return;
    const uint8_t previous = gamestate.local_previous_tool;
    // Read before change_tool, which lowers the item itself. Still lowered means the last switch
    // was under USE_WAIT ago: going quickly from gun past grenade to spade, the previous tool
    // remains the gun.
    const bool lowered = p.item_lowered;
    change_tool(tool, true);
    // Spinning the wheel through tools keeps the one held before the spin.
    if (lowered) gamestate.local_previous_tool = previous;
}

void tools_last_tool() {
    const uint8_t previous = gamestate.local_previous_tool;
    // Falls back to the gun when the stored value is not a tool.
    change_tool(previous <= TOOL_GRENADE ? previous : TOOL_GUN, false);
}

// Each test sees the result of the one before, so the order matters. After the last grenade, with
// no ammunition and no blocks, one call goes through gun and block to the spade and sets the
// timers once.
void tools_auto_switch(float t) {
    Player& p = local();
    const uint8_t before = p.held_tool;
    if (p.held_tool == TOOL_GRENADE && gamestate.local_grenades == 0) {
        gamestate.local_previous_tool = TOOL_GRENADE;
        p.held_tool = TOOL_GUN;
    }
    if (p.held_tool == TOOL_GUN && !has_ammo()) {
        gamestate.local_previous_tool = TOOL_GUN;
        p.held_tool = TOOL_BLOCK;
    }
    if (p.held_tool == TOOL_BLOCK && gamestate.local_blocks == 0) {
        gamestate.local_previous_tool = TOOL_BLOCK;
        p.held_tool = TOOL_SPADE;
    }
    if (p.held_tool != before) tools_switch_timers(&p, t);
}

// ---------------------------------------------------------------- reloading

void tools_reload() {
    Player& p = local();
    if (!first_person() || p.held_tool != TOOL_GUN) return;
    if (gamestate.local_ammo_reserve == 0 || gamestate.local_reloading || reload_amount() < 1) return;
    gamestate.local_reloading = true;
    local_player.reload_start = now();
    effects_sound(0, weapon_info(p.weapon).reload_sound, local_id(), p.pos[0], p.pos[1], p.pos[2]);
    // The counts as they stand before the reload; the rounds are moved only later, in
    // tools_reload_progress.
    const uint8_t clip = gamestate.local_ammo_clip, reserve = gamestate.local_ammo_reserve;
    tools_send_packet(PacketWeaponReload{local_id(), clip, reserve});
}

void tools_reload_progress(float t) {
    Player& p = local();
    if (!gamestate.local_reloading) return;
    const Weapon& w = weapon_info(p.weapon);
    if (p.weapon != WEAPON_SHOTGUN) {
        if (t - local_player.reload_start >= 2.5f) {
            // Worked out at the end, from the counts as they are now, and clamped so that a clip
            // above the magazine size moves nothing.
            const int n = std::max(0, reload_amount());
            gamestate.local_ammo_clip = static_cast<uint8_t>(gamestate.local_ammo_clip + n);
            gamestate.local_ammo_reserve = static_cast<uint8_t>(gamestate.local_ammo_reserve - n);
            gamestate.local_reloading = false;
        }
    } else if (t - local_player.reload_start >= 0.5f) {
        // A shell goes in only while there is one in reserve and room for it;
        // the server may have changed either meanwhile.
        const bool room = gamestate.local_ammo_reserve > 0 && gamestate.local_ammo_clip < w.magazine;
        const int before = gamestate.local_ammo_clip;
        if (room) {
            gamestate.local_ammo_clip++;
            gamestate.local_ammo_reserve--;
        }
        // Goes on only if there is still room after this shell. With a magazine of 6, a clip going
        // from 4 to 5 starts another shell, while 5 to 6 ends the reload with the cocking sound.
        if (room && before < w.magazine - 1 && gamestate.local_ammo_reserve > 0) {
            local_player.reload_start = t;
            effects_sound(1, SOUND_SHOTGUNRELOAD, local_id(), p.pos[0], p.pos[1], p.pos[2]);
        } else {
            gamestate.local_reloading = false;
            effects_sound(1, SOUND_COCK, local_id(), p.pos[0], p.pos[1], p.pos[2]);
        }
    }
    // A reload runs on with another tool in hand, but only the gun is held down by it.
    if (gamestate.local_reloading && p.held_tool == TOOL_GUN) lower_item(p, t);
}

// ---------------------------------------------------------------- mouse

void tools_mouse_click(double, double, int button, int action, int) {
    const bool pressed = action == 0;
    // Watching others, the buttons pick whom to follow.
    const bool watching = camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_FOLLOW;
    // The click is not used up here; the switch below still records the button state.
    if (pressed && watching) camera_follow_click(button);
    Player& p = local();
    switch (button) {
    case 0: left_button(p, pressed); break;
    case 1: tools_input.middle_held = pressed; break;
    case 2:
        // Outside first person only the held state is kept, with no aiming and no block line.
        if (!first_person()) tools_input.right_held = pressed;
        else if (pressed) right_press(p);
        else right_release(p);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- frame

void tools_frame() {
    const float t = now();
    if (first_person()) local_hand(local(), t);
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!p.connected || p.team == TEAM_SPECTATOR) continue;
        spade(id, t);
        if (id != local_id() && p.alive && p.held_tool == TOOL_GUN && (p.input_buttons & BUTTON_PRIMARY))
            weapon_remote_shot(id, t);
    }
    aim_target();
    preview();
    // Comes after the hand and the spades, so a block change queued in this frame can leave in it.
    tools_flush_block_queue(t);
    tools_input.left_clicked = false;
}

// ---------------------------------------------------------------- palette

void tools_palette_move(int action) {
    if (!tools_palette_color) return;
    Player& p = local();
    const uint32_t held = player_block_color(&p);
    int row = -1, column = -1;
    // The inner break leaves only the columns; the row test in this condition ends the outer
    // search.
    for (int r = 0; r < 8 && row < 0; r++)
        for (int c = 0; c < 8; c++)
            if (tools_palette_color(c, r) == held) {
                row = r;
                column = c;
                break;
            }
    uint32_t color = 0x6F6F6F; // 111, 111, 111 for a colour the palette does not hold
    if (row >= 0) {
        switch (action) {
        case ACTION_CUBE_COLOR_LEFT: column = column == 0 ? 7 : column - 1; break;
        case ACTION_CUBE_COLOR_RIGHT: column = std::min(column + 1, 7); break;
        case ACTION_CUBE_COLOR_UP: row = row == 0 ? 7 : row - 1; break;
        case ACTION_CUBE_COLOR_DOWN: row = row == 7 ? 0 : row + 1; break;
        default: return;
        }
        color = tools_palette_color(column, row);
    }
    protocol_color_bytes(color, p.block_color);
    send_color(p.block_color);
}

void tools_palette_sample() {
    Player& p = local();
    lower_item(p, now());
    CameraHit hit;
    camera_hit_player(&hit, local_id(), SAMPLE_RANGE);
    if (hit.type == CAMERA_HIT_BLOCK) {
        const int x = static_cast<int>(hit.x), y = static_cast<int>(hit.y), z = static_cast<int>(hit.z);
        // The colour is taken as the block looks now, worn by its damage; a block without a damage
        // record counts as undamaged.
        const BlockDamage* damage = block_damage_get(block_damage_key(x, y, z));
        protocol_color_bytes(map_pick_color(map_get(x, y, z), damage ? damage->damage : 0), p.block_color);
    } else if (hit.type == CAMERA_HIT_PLAYER) {
        memcpy(p.block_color, players[hit.player_id].block_color, sizeof p.block_color);
    } else {
        // Aiming at nothing takes the fog colour, cut down to whole bytes: 0.5 becomes 127.
        for (int i = 0; i < 3; i++) p.block_color[i] = static_cast<uint8_t>(gamestate.fog_color[i] * 255);
    }
    send_color(p.block_color);
}

// Expects map coordinates, as to_map gives them, and returns the number of cells; cells may be
// null when only that number is wanted.
int block_line(const int32_t a[3], const int32_t b[3], int32_t (*cells)[3]) {
    return protocol_block_line(a, b, cells);
}
