// The local server's game rules. Sections:
//   1. the tables
//   2. lives, rejections, damage and kills
//   3. firing: the clip counted by time, hits
//   4. reloads and restocks
//   5. block actions and lines
//   6. names
#include "server_combat.h"

#include "base/log.h"
#include "packets.h"
#include "server_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

// ---- 1. the tables -------------------------------------------------------------

const CombatWeapon COMBAT_WEAPONS[3] = {
    {0.5f, 10, 50, 1, {49, 100, 33, 33}, 0.2f},  // rifle
    {0.1f, 30, 120, 1, {29, 75, 18, 18}, 0.05f}, // SMG
    {1.0f, 6, 48, 8, {27, 37, 16, 16}, 0.3f},    // shotgun
};

namespace {

constexpr float FIRE_TOLERANCE = 0.8f; // hits may come 20 % sooner than the weapon fires
constexpr float SPADE_INTERVAL = 0.2f; // between two spade blows
constexpr double ITEM_READY = 0.5;     // a gun taken in hand fires this much later
constexpr float HIT_RANGE = 138;       // horizontally
constexpr float AIM_TOLERANCE = 5;     // from the aim line
constexpr float MELEE_REACH = 3;       // on every axis
constexpr float BUILD_REACH = 6;       // on every axis: building and digging
constexpr float SHOT_REACH = 130;      // on every axis: blocks a gun destroys (its range is 128)
constexpr int BUILD_DEPTH = 62;        // the two lowest layers are never built on nor dug
constexpr double BLOCK_INTERVAL = 0.1; // between block actions with the spade or the block
constexpr double GRENADE_TOOL_INTERVAL = 1;
constexpr double RAPID_WINDOW = 60;
constexpr double RELOAD_SECONDS = 2.5;
constexpr double SHELL_SECONDS = 0.5; // the shotgun reloads one shell at a time
constexpr double RESTOCK_SECONDS = 20;
constexpr float SUPPLY_REACH = 3; // on every axis from a base or territory

template <typename P> std::vector<uint8_t> encoded(const P& packet) {
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    return bytes;
}

bool on_team(const ServerPlayer& p) {
    return p.team == 0 || p.team == 1;
}

// The sender of a packet that acts in the world: alive, on a team.
bool acting_player(Server* s, uint8_t id, CombatPlayer* out) {
    return server_rules_player(s, id, out) && out->info->joined && out->info->alive && on_team(*out->info);
}

bool within(const float a[3], const float b[3], float reach) {
    return std::fabs(a[0] - b[0]) <= reach && std::fabs(a[1] - b[1]) <= reach &&
           std::fabs(a[2] - b[2]) <= reach;
}

const CombatWeapon& weapon_of(const ServerPlayer& p) {
    return COMBAT_WEAPONS[std::min<uint8_t>(p.weapon, 2)];
}

} // namespace

// ---- 2. lives, rejections, damage and kills ------------------------------------------

void combat_spawn(Server* s, uint8_t id) {
    CombatPlayer p;
    if (!server_rules_player(s, id, &p)) return;
    const CombatWeapon& w = weapon_of(*p.info);
    p.info->health = COMBAT_HEALTH;
    p.info->blocks = COMBAT_BLOCKS;
    p.info->grenades = COMBAT_GRENADES;
    p.info->ammo_clip = w.magazine;
    p.info->ammo_reserve = w.reserve;
    bool warned = p.state->warned;
    *p.state = CombatState{};
    p.state->warned = warned;
    p.state->last_restock = server_rules_now(s);
}

void combat_reject(Server* s, uint8_t id, const char* what) {
    CombatPlayer p;
    if (!server_rules_player(s, id, &p)) return;
    if (p.state->warned) {
        log_debug("player %d: dropped %s", id, what);
        return;
    }
    p.state->warned = true;
    log_warn("player %d (%s): dropped %s (more from this client are not reported)", id,
             p.info->name[0] ? p.info->name : "not joined", what);
}

void combat_damage(Server* s, uint8_t victim, uint8_t attacker, int amount, uint8_t kill_type,
                   const float source[2]) {
    CombatPlayer v, a;
    if (!server_rules_player(s, victim, &v) || !v.info->alive || amount <= 0) return;
    v.info->health = uint8_t(std::max(0, int(v.info->health) - amount));
    // A fall shows no hit on the victim's screen.
    uint8_t type = kill_type == KILL_FALL ? 0 : DAMAGE_WEAPON;
    server_rules_send(s, victim, encoded(PacketSetHp{v.info->health, type, {source[0], source[1]}}));
    if (v.info->health > 0) return;
    if (attacker != victim && server_rules_player(s, attacker, &a)) a.info->kills++;
    log_info("player %d (%s) killed by %d, kill type %d", victim, v.info->name, attacker, kill_type);
    server_rules_kill(s, victim, attacker, kill_type);
}

// ---- 3. firing: the clip counted by time, hits -------------------------------------

namespace {

// The client fires its first shot on the press and one every interval while the
// button is held; each of those takes a round, until the clip is empty.
void count_shots(Server* s, CombatPlayer& p) {
    CombatState& st = *p.state;
    if (!st.firing) return;
    const CombatWeapon& w = weapon_of(*p.info);
    double now = server_rules_now(s);
    if (now < st.fire_start) return;
    int due = int(std::floor((now - st.fire_start) / w.shot_interval)) + 1;
    for (; st.shots_counted < due; st.shots_counted++) {
        st.last_shot = st.fire_start + st.shots_counted * double(w.shot_interval);
        if (p.info->ammo_clip == 0 || st.reload_due >= 0) continue;
        p.info->ammo_clip--;
        st.last_round = st.last_shot;
    }
}

// A press soon after the last shot fires only once the gun is ready again, so
// tapping the trigger is no faster than holding it.
void start_firing(CombatPlayer& p, double first_shot) {
    CombatState& st = *p.state;
    st.firing = true;
    st.fire_start = std::max(first_shot, st.last_shot + weapon_of(*p.info).shot_interval);
    st.shots_counted = 0;
}

// A hit may follow a shot that had a round; the last one may still be on its way
// when the clip has just run dry.
bool gun_fired(Server* s, CombatPlayer& p) {
    count_shots(s, p);
    const CombatState& st = *p.state;
    double now = server_rules_now(s);
    return st.firing && now >= st.last_round && now - st.last_round <= weapon_of(*p.info).shot_interval;
}

// The blocks a shot broke may follow it after the trigger is let go: the client
// sends them one destroy interval apart, so the last of a shotgun blast's eight
// comes 2.4 s after the blast.
bool shot_lately(Server* s, CombatPlayer& p) {
    count_shots(s, p);
    const CombatWeapon& w = weapon_of(*p.info);
    const double wait = std::max(double(w.shot_interval), w.pellets * double(w.destroy_interval));
    double now = server_rules_now(s);
    return now >= p.state->last_round && now - p.state->last_round <= wait;
}

// Hits come in bursts, one burst per shot (a shotgun's pellets) or blow.
bool rate_allows(Server* s, CombatState& st, float interval, int per_shot) {
    double now = server_rules_now(s);
    if (now - st.hit_window >= interval * FIRE_TOLERANCE) {
        st.hit_window = now;
        st.hits_in_window = 0;
    }
    if (st.hits_in_window >= per_shot) return false;
    st.hits_in_window++;
    return true;
}

// In front of the shooter and near the line it last said it looks along.
bool on_aim_line(const ServerPlayer& shooter, const ServerPlayer& target) {
    const float* o = shooter.orientation;
    float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    float d[3] = {target.pos[0] - shooter.pos[0], target.pos[1] - shooter.pos[1],
                  target.pos[2] - shooter.pos[2]};
    if (std::sqrt(d[0] * d[0] + d[1] * d[1]) > HIT_RANGE || length <= 0) return false;
    float along = (d[0] * o[0] + d[1] * o[1] + d[2] * o[2]) / length;
    float off2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along;
    return along > 0 && off2 <= AIM_TOLERANCE * AIM_TOLERANCE;
}

} // namespace

void combat_buttons(Server* s, uint8_t id, uint8_t buttons) {
    CombatPlayer p;
    if (!acting_player(s, id, &p)) return;
    bool pressed = buttons & BUTTON_PRIMARY, was = p.info->input_buttons & BUTTON_PRIMARY;
    if (pressed == was || p.info->tool != TOOL_GUN) return;
    count_shots(s, p);
    if (!pressed) {
        p.state->firing = false;
        return;
    }
    // A press with the shotgun ends its reload, as it does on the client.
    if (p.info->weapon == WEAPON_SHOTGUN) p.state->reload_due = -1;
    start_firing(p, server_rules_now(s));
}

void combat_tool(Server* s, uint8_t id, uint8_t tool) {
    CombatPlayer p;
    if (!acting_player(s, id, &p) || tool == p.info->tool) return;
    count_shots(s, p);
    p.state->firing = false;
    if (tool == TOOL_GUN && (p.info->input_buttons & BUTTON_PRIMARY))
        start_firing(p, server_rules_now(s) + ITEM_READY);
}

void combat_on_hit(Server* s, uint8_t id, const uint8_t* data, size_t n) {
    PacketHit hit;
    CombatPlayer shooter, target;
    if (!packet_decode(data, n, hit)) return combat_reject(s, id, "a malformed hit");
    if (hit.hit_type > HIT_MELEE) return combat_reject(s, id, "a hit of an unknown type");
    if (!acting_player(s, id, &shooter)) return; // the shot may have crossed the shooter's death
    if (hit.target_id == id || !server_rules_player(s, hit.target_id, &target) || !target.info->joined)
        return combat_reject(s, id, "a hit on nobody in the game");
    // A shot may cross the target's death; there is no friendly fire.
    if (!acting_player(s, hit.target_id, &target) || target.info->team == shooter.info->team) return;
    const ServerPlayer& a = *shooter.info;
    bool allowed;
    if (hit.hit_type == HIT_MELEE) {
        // The client reports a blow before the button press that made it: no button check here.
        allowed = a.tool == TOOL_SPADE && within(a.pos, target.info->pos, MELEE_REACH) &&
                  rate_allows(s, *shooter.state, SPADE_INTERVAL, 1);
    } else {
        const CombatWeapon& w = weapon_of(a);
        allowed = a.tool == TOOL_GUN && gun_fired(s, shooter) && on_aim_line(a, *target.info) &&
                  rate_allows(s, *shooter.state, w.shot_interval, w.pellets);
    }
    if (!allowed) return combat_reject(s, id, "a hit its shooter could not have made");
    int damage = hit.hit_type == HIT_MELEE ? COMBAT_MELEE_DAMAGE : weapon_of(a).damage[hit.hit_type];
    uint8_t kill_type = hit.hit_type == HIT_MELEE  ? KILL_MELEE
                        : hit.hit_type == HIT_HEAD ? KILL_HEADSHOT
                                                   : KILL_WEAPON;
    const float source[2] = {a.pos[0], a.pos[1]};
    combat_damage(s, hit.target_id, id, damage, kill_type, source);
}

// ---- 4. reloads and restocks ---------------------------------------------------------

void combat_on_weapon_reload(Server* s, uint8_t id, const uint8_t* data, size_t n) {
    PacketWeaponReload p;
    CombatPlayer r;
    if (!packet_decode(data, n, p) || p.player_id != id) return combat_reject(s, id, "a malformed reload");
    if (!acting_player(s, id, &r) || r.info->tool != TOOL_GUN) return;
    count_shots(s, r);
    const CombatWeapon& w = weapon_of(*r.info);
    if (r.state->reload_due >= 0 || r.info->ammo_reserve == 0 || r.info->ammo_clip >= w.magazine) {
        log_debug("player %d: no reload to start (clip %d, reserve %d)", id, r.info->ammo_clip,
                  r.info->ammo_reserve);
        return;
    }
    double now = server_rules_now(s);
    r.state->reload_due = now + (r.info->weapon == WEAPON_SHOTGUN ? SHELL_SECONDS : RELOAD_SECONDS);
    // The others only play the sound; the reloading client hears the counts when they are done.
    server_rules_broadcast(s, encoded(PacketWeaponReload{id, r.info->ammo_clip, r.info->ammo_reserve}), id);
}

namespace {

void reload_step(Server* s, CombatPlayer& p) {
    ServerPlayer& info = *p.info;
    const CombatWeapon& w = weapon_of(info);
    bool shells = info.weapon == WEAPON_SHOTGUN;
    int room = w.magazine - info.ammo_clip;
    int moved = std::max(0, std::min({shells ? 1 : room, room, int(info.ammo_reserve)}));
    info.ammo_clip = uint8_t(info.ammo_clip + moved);
    info.ammo_reserve = uint8_t(info.ammo_reserve - moved);
    bool more = shells && info.ammo_clip < w.magazine && info.ammo_reserve > 0;
    // Steps follow each other from when they were due, not from when the pass ran.
    p.state->reload_due = more ? p.state->reload_due + SHELL_SECONDS : -1;
    server_rules_send(s, info.id, encoded(PacketWeaponReload{info.id, info.ammo_clip, info.ammo_reserve}));
    // A reload that ends with the trigger held: the client fires again once the gun is up.
    if (!more && p.state->firing) start_firing(p, server_rules_now(s) + ITEM_READY);
}

bool at_supply_point(const Server* s, const ServerPlayer& p) {
    float points[PROTOCOL_MAX_TERRITORIES][3];
    int count = server_rules_supply_points(s, p.team, points, int(PROTOCOL_MAX_TERRITORIES));
    for (int i = 0; i < count; i++)
        if (within(p.pos, points[i], SUPPLY_REACH)) return true;
    return false;
}

void restock(Server* s, CombatPlayer& p) {
    ServerPlayer& info = *p.info;
    const CombatWeapon& w = weapon_of(info);
    if (info.health == COMBAT_HEALTH && info.grenades == COMBAT_GRENADES && info.blocks == COMBAT_BLOCKS &&
        info.ammo_reserve == w.reserve)
        return;
    info.health = COMBAT_HEALTH;
    info.grenades = COMBAT_GRENADES;
    info.blocks = COMBAT_BLOCKS;
    info.ammo_reserve = w.reserve;
    p.state->reload_due = -1; // the client drops its reload on a restock
    p.state->last_restock = server_rules_now(s);
    server_rules_send(s, info.id, encoded(PacketRestock{info.id}));
    log_debug("player %d restocked", info.id);
}

} // namespace

void combat_tick(Server* s) {
    double now = server_rules_now(s);
    for (int id = 0; id < server_rules_player_limit(s); id++) {
        CombatPlayer p;
        if (!acting_player(s, uint8_t(id), &p)) continue;
        count_shots(s, p); // so the record shows the clip as it is
        while (p.state->reload_due >= 0 && now >= p.state->reload_due) reload_step(s, p);
        if (now - p.state->last_restock >= RESTOCK_SECONDS && at_supply_point(s, *p.info)) restock(s, p);
    }
}

double combat_next_due(Server* s) {
    double due = 1e18;
    for (int id = 0; id < server_rules_player_limit(s); id++) {
        CombatPlayer p;
        if (server_rules_player(s, uint8_t(id), &p) && p.state->reload_due >= 0)
            due = std::min(due, p.state->reload_due);
    }
    return due;
}

// ---- 5. block actions and lines -------------------------------------------------------

namespace {

bool buildable(int x, int y, int z) {
    return server_map_inside(x, y, z) && z < BUILD_DEPTH;
}

bool has_solid_neighbour(const ServerMap* map, int x, int y, int z) {
    static const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : steps)
        if (server_map_solid(map, x + d[0], y + d[1], z + d[2])) return true;
    return false;
}

bool near_block(const ServerPlayer& p, const int32_t b[3], float reach) {
    const float centre[3] = {float(b[0]) + 0.5f, float(b[1]) + 0.5f, float(b[2]) + 0.5f};
    return within(p.pos, centre, reach);
}

double block_interval(const ServerPlayer& p) {
    if (p.tool == TOOL_GUN) return weapon_of(p).destroy_interval;
    return p.tool == TOOL_GRENADE ? GRENADE_TOOL_INTERVAL : BLOCK_INTERVAL;
}

// The pace clients keep: a change that comes too soon after the last is dropped,
// and a client that keeps doing it is kicked.
bool paced(Server* s, CombatPlayer& p) {
    CombatState& st = *p.state;
    double now = server_rules_now(s);
    if (now - st.last_block >= block_interval(*p.info)) {
        st.last_block = now;
        return true;
    }
    if (st.rapid_count == COMBAT_RAPID_LIMIT) {
        std::memmove(st.rapid, st.rapid + 1, sizeof st.rapid - sizeof st.rapid[0]);
        st.rapid_count--;
    }
    st.rapid[st.rapid_count++] = now;
    log_debug("player %d: block change %.3f s after the last", p.info->id, now - st.last_block);
    if (st.rapid_count == COMBAT_RAPID_LIMIT && now - st.rapid[0] <= RAPID_WINDOW) {
        server_rules_kick(s, p.info->id, "Rapid hack detected", DISCONNECT_KICKED);
        st.rapid_count = 0;
    }
    return false;
}

// Which tool may ask for which change.
bool tool_allows(uint8_t tool, uint8_t action) {
    if (action == BLOCK_BUILD) return tool == TOOL_BLOCK;
    if (action == BLOCK_SPADE_DESTROY) return tool == TOOL_SPADE;
    return tool != TOOL_BLOCK;
}

uint32_t store_color(const uint8_t rgb[3]) {
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Whether the change does anything: a build onto air beside something solid, a
// removal of something solid (the spade's of any of its three blocks).
bool block_action_possible(const ServerMap* map, uint8_t action, const int32_t b[3]) {
    const int x = b[0], y = b[1], z = b[2];
    if (action == BLOCK_BUILD) return !server_map_solid(map, x, y, z) && has_solid_neighbour(map, x, y, z);
    if (action == BLOCK_DESTROY) return server_map_solid(map, x, y, z);
    for (int k = z - 1; k <= z + 1; k++)
        if (buildable(x, y, k) && server_map_solid(map, x, y, k)) return true;
    return false;
}

void apply_block_action(ServerMap* map, const ServerPlayer& p, uint8_t action, const int32_t b[3]) {
    const int x = b[0], y = b[1], z = b[2];
    if (action == BLOCK_BUILD) return server_map_build(map, x, y, z, store_color(p.color));
    if (action == BLOCK_DESTROY) return server_map_remove(map, x, y, z);
    server_map_dig(map, x, y, z); // the block and the ones above and below, sparing the two lowest layers
}

} // namespace

void combat_on_block_action(Server* s, uint8_t id, const uint8_t* data, size_t n) {
    PacketBlockAction a;
    CombatPlayer p;
    if (!packet_decode(data, n, a) || a.player_id != id)
        return combat_reject(s, id, "a malformed block action");
    if (!acting_player(s, id, &p)) return;
    // Grenade blasts are the server's own business, never a client's request.
    if (a.action > BLOCK_SPADE_DESTROY || !buildable(a.block[0], a.block[1], a.block[2]) ||
        !tool_allows(p.info->tool, a.action))
        return combat_reject(s, id, "an impossible block action");
    bool shot = a.action == BLOCK_DESTROY && p.info->tool == TOOL_GUN;
    if (!near_block(*p.info, a.block, shot ? SHOT_REACH : BUILD_REACH))
        return combat_reject(s, id, "a block action out of reach");
    if (shot && !shot_lately(s, p)) return combat_reject(s, id, "a shot block without a shot");
    if (a.action == BLOCK_BUILD && p.info->blocks == 0) return combat_reject(s, id, "a build without blocks");
    ServerMap* map = server_rules_map(s);
    // Two players may ask for the same cell at once: not worth a warning.
    if (!block_action_possible(map, a.action, a.block) || !paced(s, p)) return;
    apply_block_action(map, *p.info, a.action, a.block);
    if (a.action == BLOCK_BUILD) p.info->blocks--;
    if (a.action == BLOCK_DESTROY) p.info->blocks = std::min<uint8_t>(COMBAT_BLOCKS, p.info->blocks + 1);
    log_debug("player %d: block action %d at %d %d %d", id, a.action, a.block[0], a.block[1], a.block[2]);
    server_rules_map_change(s, encoded(a));
}

void combat_on_block_line(Server* s, uint8_t id, const uint8_t* data, size_t n) {
    PacketBlockLine line;
    CombatPlayer p;
    if (!packet_decode(data, n, line) || line.player_id != id)
        return combat_reject(s, id, "a malformed block line");
    if (!acting_player(s, id, &p)) return;
    if (p.info->tool != TOOL_BLOCK || !buildable(line.start[0], line.start[1], line.start[2]) ||
        !buildable(line.end[0], line.end[1], line.end[2]))
        return combat_reject(s, id, "an impossible block line");
    if (!near_block(*p.info, line.start, BUILD_REACH) || !near_block(*p.info, line.end, BUILD_REACH))
        return combat_reject(s, id, "a block line out of reach");
    // With both ends within reach the walk has at most 37 cells, under the 64 a line may have.
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
    int count = protocol_block_line(line.start, line.end, cells);
    if (count > p.info->blocks) return combat_reject(s, id, "a block line with too few blocks");
    ServerMap* map = server_rules_map(s);
    if (!has_solid_neighbour(map, line.start[0], line.start[1], line.start[2]) &&
        !has_solid_neighbour(map, line.end[0], line.end[1], line.end[2]))
        return;
    if (!paced(s, p)) return;
    // The client pays for every cell of the line, built or not; so does the count here.
    p.info->blocks = uint8_t(p.info->blocks - count);
    int built = 0;
    for (int i = 0; i < count; i++) {
        const int32_t* c = cells[i];
        if (!buildable(c[0], c[1], c[2]) || server_map_solid(map, c[0], c[1], c[2])) continue;
        server_map_build(map, c[0], c[1], c[2], store_color(p.info->color));
        built++;
    }
    if (!built) return;
    log_debug("player %d: block line of %d", id, built);
    server_rules_map_change(s, encoded(line));
}

// ---- 6. names -----------------------------------------------------------------------

namespace {

bool name_taken(Server* s, uint8_t id, const std::string& name) {
    for (int other = 0; other < server_rules_player_limit(s); other++) {
        CombatPlayer p;
        if (other != id && server_rules_player(s, uint8_t(other), &p) && p.info->joined &&
            strcasecmp(p.info->name, name.c_str()) == 0)
            return true;
    }
    return false;
}

} // namespace

bool combat_name(Server* s, uint8_t id, const char* requested, char out[SERVER_MAX_NAME + 1]) {
    size_t length = strnlen(requested, SERVER_MAX_NAME + 1);
    if (length > COMBAT_NAME_MAX) {
        combat_reject(s, id, "a name over 15 characters");
        server_rules_kick(s, id, "Invalid name", DISCONNECT_INVALID_NAME);
        return false;
    }
    std::string name;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(requested[i]);
        name += c < 32 || c == 127 ? '?' : char(c);
    }
    if (name.empty()) name = "Player";
    std::string base = name;
    for (int number = 1; name_taken(s, id, name); number++) {
        std::string suffix = std::to_string(number);
        name = base.substr(0, COMBAT_NAME_MAX - std::min(COMBAT_NAME_MAX, suffix.size())) + suffix;
    }
    std::snprintf(out, SERVER_MAX_NAME + 1, "%s", name.c_str());
    return true;
}
