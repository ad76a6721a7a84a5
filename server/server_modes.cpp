// The game modes' rules. Sections:
//   1. placing objectives on land
//   2. capture the flag
//   3. territorial control
//   4. the public interface
#include "server_modes.h"

#include "base/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Plain ints, so that offsets below zero compare and subtract as signed numbers.
constexpr int W = int(MAP_WIDTH), H = int(MAP_HEIGHT), D = int(MAP_DEPTH);
// z grows downward, so a smaller z is higher ground. With 64 layers this is 62: ground at z 61
// counts as land, ground at 62 or 63 as water.
constexpr int LAND_BELOW = D - 2; // ground above the two lowest layers is land, not water
constexpr int SIDE_WIDTH = 128;   // each team's side: x 0..128 and 384..512
constexpr int SIDE_Y0 = 128, SIDE_Y1 = 384;
// Bounds the random draws, so that a side without land ends in the fallback rather than an endless
// loop.
constexpr int PLACE_TRIES = 512;

// ---- 1. placing objectives on land -------------------------------------------------

bool land(const ServerMap* map, int x, int y) { return server_map_ground(map, x, y) < LAND_BELOW; }

void set_point(const ServerMap* map, int x, int y, float out[3]) {
    // The half puts the point in the middle of the column: x 10 becomes 10.5. The z is that of the
    // highest solid cell, which is its upper face since z points down.
    out[0] = float(x) + 0.5f, out[1] = float(y) + 0.5f, out[2] = float(server_map_ground(map, x, y));
}

// A random land column in [x0, x1) x [y0, y1); without land there, its middle.
void random_land(const ServerMap* map, std::mt19937* random, int x0, int x1, int y0, int y1, float out[3]) {
    for (int i = 0; i < PLACE_TRIES; i++) {
        // Both ranges must be non-empty, or the modulo divides by zero. For the right side, 384 +
        // r % 128 gives 384 to 511. x is drawn before y, so the same random sequence gives the
        // same places.
        int x = x0 + int((*random)() % uint32_t(x1 - x0)), y = y0 + int((*random)() % uint32_t(y1 - y0));
        if (land(map, x, y)) return set_point(map, x, y, out);
    }
    // The middle may well be water: for team 0's side it is column (64, 256).
    set_point(map, (x0 + x1) / 2, (y0 + y1) / 2, out);
}

// The land column nearest to (x, y) in square rings; (x, y) itself without any.
void land_near(const ServerMap* map, int x, int y, float out[3]) {
    // Ring r holds the columns whose larger offset is exactly r. Its first and last rows are
    // walked whole, the rows between only at their two ends, by a step of 2r: for r = 2 that is 5
    // + 2 + 2 + 2 + 5 = 16 columns. Nearest therefore means the lowest ring, and within a ring the
    // first column met wins.
    for (int r = 0; r < 128; r++)
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx += (std::abs(dy) == r ? 1 : 2 * r)) {
                int cx = x + dx, cy = y + dy;
                // The bounds come first, so that only columns of the map are asked for their
                // ground.
                if (cx >= 0 && cy >= 0 && cx < W && cy < H && land(map, cx, cy)) return set_point(map, cx, cy, out);
                if (r == 0) break;
            }
    set_point(map, x, y, out);
}

// The end is exclusive: 0 to 128 for team 0, 384 to 512 for the other.
void team_side(int team, int* x0, int* x1) {
    *x0 = team == 0 ? 0 : W - SIDE_WIDTH;
    *x1 = *x0 + SIDE_WIDTH;
}

void place_intel(ModeState* s, int team, const ServerMap* map, std::mt19937* random) {
    int x0, x1;
    team_side(team, &x0, &x1);
    random_land(map, random, x0, x1, SIDE_Y0, SIDE_Y1, s->intel[team]);
    // The holder keeps its old value; the pickup, capture and drop rules look at it only while
    // carried is set.
    s->carried[team] = false;
}

void place_base(ModeState* s, int team, const ServerMap* map, std::mt19937* random) {
    int x0, x1;
    team_side(team, &x0, &x1);
    random_land(map, random, x0, x1, SIDE_Y0, SIDE_Y1, s->base[team]);
}

// 3 territories on a map of water, 7 on one of land, evenly along x.
void place_territories(ModeState* s, const ServerMap* map) {
    // Samples every eighth column both ways, 64 x 64 = 4096 of them, instead of the whole map.
    int land_columns = 0;
    for (int y = 0; y < H; y += 8)
        for (int x = 0; x < W; x += 8) land_columns += land(map, x, y);
    const double share = land_columns / double((W / 8) * (H / 8));
    // No land gives 3, half land 3 + 2 = 5, all land 3 + 4 = 7. The territories array must have
    // room for the largest count.
    s->territory_count = uint8_t(3 + std::lround(4 * share));
    const int n = s->territory_count;
    for (int i = 0; i < n; i++) {
        ModeTerritory& t = s->territories[i];
        t = ModeTerritory{};
        // The centres of n equal strips: for n = 3, x is 85, 256 and 426. Even ones aim at y 224
        // and odd ones at 288, so that they do not stand in one row.
        land_near(map, (2 * i + 1) * W / (2 * n), H / 2 + (i % 2 ? 32 : -32), t.pos);
        // The halves are rounded down, so an odd count leaves the middle one neutral: with 5,
        // territories 0 and 1 go to team 0, 2 to nobody, 3 and 4 to team 1. With an even count
        // none is neutral.
        t.team = i < n / 2 ? 0 : i >= n - n / 2 ? 1 : MODES_NEUTRAL;
        // The cleared record holds 0 here, which would mean team 0 is capturing.
        t.capturing = -1;
    }
}

// Each packet gets a buffer of its own at the end of the list, so the order of the calls is the
// order in which clients receive them.
template <typename P> void emit(ModeEvents* events, const P& packet) {
    events->packets.emplace_back();
    packet_encode(packet, events->packets.back());
}

// The id depends on the mode: in capture the flag 0 and 1 are the teams' intels, 2 and 3 their
// bases; in territorial control it is the territory's index.
PacketMoveObject move_object(uint8_t id, uint8_t team, const float pos[3]) {
    PacketMoveObject m{id, team, {}};
    std::memcpy(m.pos, pos, sizeof m.pos);
    return m;
}

// A box, not a sphere: with reach 3 an offset of (3, 3, 3) still counts. A NaN coordinate fails
// the test.
bool within(const float a[3], const float b[3], float reach) {
    return std::fabs(a[0] - b[0]) <= reach && std::fabs(a[1] - b[1]) <= reach && std::fabs(a[2] - b[2]) <= reach;
}

// ---- 2. capture the flag -------------------------------------------------------------

void capture(ModeState* s, uint8_t id, int team, const ServerMap* map, std::mt19937* random, ModeEvents* events) {
    const int enemy = 1 - team;
    s->score[team]++;
    const bool winning = s->score[team] >= MODES_CAPTURE_LIMIT;
    // Sent ahead of the moves below, so clients learn of the capture before the objects change
    // place.
    emit(events, PacketIntelCapture{id, uint8_t(winning)});
    events->kills.emplace_back(id, 10);
    log_info("player %d captured the intel (%d-%d)%s", id, s->score[0], s->score[1], winning ? ", round won" : "");
    // Within a round only the captured intel gets a new place; the bases and the other intel stay.
    if (!winning) {
        place_intel(s, enemy, map, random);
        emit(events, move_object(uint8_t(enemy), 0, s->intel[enemy]));
        return;
    }
    s->score[0] = s->score[1] = 0;
    // Placing an intel also takes it from whoever carries it, so the new round starts with both on
    // the ground.
    for (int k = 0; k < 2; k++) {
        place_intel(s, k, map, random);
        place_base(s, k, map, random);
    }
    for (int k = 0; k < 2; k++) emit(events, move_object(uint8_t(k), 0, s->intel[k]));
    for (int k = 0; k < 2; k++) emit(events, move_object(uint8_t(2 + k), 0, s->base[k]));
    events->round_over = true;
}

void ctf_update(ModeState* s, const ModePlayer players[], int count, const ServerMap* map, std::mt19937* random,
                ModeEvents* events) {
    // Slots are taken in order, so when two players reach the intel in the same update the lower
    // id gets it.
    for (int id = 0; id < count; id++) {
        const ModePlayer& p = players[id];
        // The team must be 0 or 1 from here on, as it and 1 - team index the arrays.
        if (!p.playing || (p.team != 0 && p.team != 1)) continue;
        const int enemy = 1 - p.team;
        if (!s->carried[enemy] && within(p.pos, s->intel[enemy], MODES_INTEL_REACH)) {
            s->carried[enemy] = true;
            s->holder[enemy] = uint8_t(id);
            emit(events, PacketIntelPickup{uint8_t(id)});
            log_info("player %d picked up the intel", id);
        }
        // Not an else of the pickup: a player in reach of both the intel and the own base picks up
        // and captures in one update.
        if (s->carried[enemy] && s->holder[enemy] == id && within(p.pos, s->base[p.team], MODES_INTEL_REACH)) {
            capture(s, uint8_t(id), p.team, map, random, events);
            // The remaining positions date from before the respawn and must not count against the
            // objectives just placed.
            if (events->round_over) return;
        }
    }
}

// ---- 3. territorial control -----------------------------------------------------------

double progress_at(const ModeTerritory& t, double now) {
    // Progress is worked out from the last change of rate, not added up per tick. Two players
    // ahead gain 2 x 0.05 a second, so 5 s after starting from 0 it is 0.5 and after 10 s it is 1.
    // A negative rate lowers it, down to 0.
    return std::clamp(t.progress + t.rate * MODES_PROGRESS_PER_PLAYER * (now - t.rate_time), 0.0, 1.0);
}

bool holds_all(const ModeState* s, int team) {
    for (int i = 0; i < s->territory_count; i++)
        if (s->territories[i].team != team) return false;
    return true;
}

void territory_captured(ModeState* s, int index, const ServerMap* map, ModeEvents* events) {
    ModeTerritory& t = s->territories[index];
    // Taken before the reset below. It is 0 or 1 here, because progress grows only under a
    // capturing team.
    const int team = t.capturing;
    t.team = uint8_t(team);
    t.capturing = -1;
    t.rate = 0;
    t.progress = 0;
    // Asked after the owner is set, so that this territory counts too.
    const bool winning = holds_all(s, team);
    emit(events, PacketTerritoryCapture{uint8_t(index), uint8_t(winning), uint8_t(team)});
    log_info("team %d captured territory %d%s", team, index, winning ? ", round won" : "");
    if (!winning) return;
    // This also overwrites the record t refers to, so the capture packet had to be built before
    // it.
    place_territories(s, map);
    for (int i = 0; i < s->territory_count; i++)
        emit(events, move_object(uint8_t(i), s->territories[i].team, s->territories[i].pos));
    events->round_over = true;
}

void territory_update(ModeState* s, int index, const ModePlayer players[], int count, double now,
                      const ServerMap* map, ModeEvents* events) {
    ModeTerritory& t = s->territories[index];
    int inside[2] = {};
    for (int id = 0; id < count; id++) {
        const ModePlayer& p = players[id];
        if (p.playing && (p.team == 0 || p.team == 1) && within(p.pos, t.pos, MODES_TERRITORY_REACH))
            inside[p.team]++;
    }
    // Judged by the rate in force up to now, before the new head count: a capture that was
    // completed since the last update stands even if the players have just left.
    const double progress = progress_at(t, now);
    if (progress >= 1) return territory_captured(s, index, map, events);

    int capturing = t.capturing;
    // With nothing gained yet, the team that outnumbers the other may start, unless it owns the place.
    if (progress <= 0 && inside[0] != inside[1]) {
        const int ahead = inside[0] > inside[1] ? 0 : 1;
        // When the owner is ahead, capturing stays as it was, and the rate below turns zero or
        // negative for that team.
        if (ahead != t.team) capturing = ahead;
    }
    // Three capturers against one give 2, one against three gives -2, which undoes their progress.
    // The limits keep it within an int8_t.
    const int rate = capturing < 0 ? 0 : std::clamp(inside[capturing] - inside[1 - capturing], -127, 127);
    // Clients hear of a territory only when its rate or capturing team changes; between changes
    // the progress follows from the last values.
    if (rate == t.rate && capturing == t.capturing) return;
    // Progress and its time move together with the rate, or the new rate would be applied to the
    // seconds already past.
    t.progress = progress;
    t.rate_time = now;
    t.rate = int8_t(rate);
    t.capturing = int8_t(capturing);
    // With nobody capturing, the bar names the owner.
    emit(events, PacketProgressBar{uint8_t(index), uint8_t(capturing < 0 ? t.team : capturing), t.rate,
                                   float(progress)});
}

} // namespace

// ---- 4. the public interface ------------------------------------------------------------

void modes_place(ModeState* state, bool territorial, const ServerMap* map, std::mt19937* random) {
    *state = ModeState{};
    state->territorial = territorial;
    // The objectives of both modes are placed whichever is played, since the state packet is
    // filled with both.
    for (int k = 0; k < 2; k++) {
        place_intel(state, k, map, random);
        place_base(state, k, map, random);
    }
    place_territories(state, map);
}

void modes_fill_state(const ModeState* state, PacketStateData* out) {
    out->game_mode = state->territorial ? GAME_MODE_TC : GAME_MODE_CTF;
    out->capture_limit = MODES_CAPTURE_LIMIT;
    out->intel_flags = 0;
    for (int k = 0; k < 2; k++) {
        out->team_score[k] = state->score[k];
        // Bit k stands for team k's intel, so both carried gives 3. The holder below is copied
        // either way.
        if (state->carried[k]) out->intel_flags |= uint8_t(1 << k);
        out->intel[k].carrier = state->holder[k];
        std::memcpy(out->intel[k].pos, state->intel[k], sizeof out->intel[k].pos);
        std::memcpy(out->base[k], state->base[k], sizeof out->base[k]);
    }
    out->territory_count = state->territory_count;
    for (int i = 0; i < state->territory_count; i++) {
        std::memcpy(out->territories[i].pos, state->territories[i].pos, sizeof out->territories[i].pos);
        out->territories[i].team = state->territories[i].team;
    }
}

bool modes_spawn(const ModeState* state, int8_t team, const ServerMap* map, std::mt19937* random, float pos[3]) {
    if (!state->territorial || (team != 0 && team != 1)) return false;
    int owned[PROTOCOL_MAX_TERRITORIES], n = 0;
    for (int i = 0; i < state->territory_count; i++)
        if (state->territories[i].team == team) owned[n++] = i;
    if (n == 0) return false;
    // Each owned territory is equally likely, whatever its place on the map.
    const float* centre = state->territories[owned[(*random)() % uint32_t(n)]].pos;
    const int r = int(MODES_TERRITORY_SPAWN);
    const int cx = int(centre[0]), cy = int(centre[1]);
    // Clipped to the map so that the draw stays on it: a centre at x 20 gives 0 to 52.
    random_land(map, random, std::max(0, cx - r), std::min(W, cx + r), std::max(0, cy - r), std::min(H, cy + r), pos);
    pos[2] -= 2.4f; // the eye above the ground, as the server's other spawns
    return true;
}

void modes_update(ModeState* state, const ModePlayer players[], int count, double now, const ServerMap* map,
                  std::mt19937* random, ModeEvents* events) {
    if (!state->territorial) return ctf_update(state, players, count, map, random, events);
    // A win replaces all territories in the middle of this loop; stopping keeps the new ones from
    // being judged by positions from the old round.
    for (int i = 0; i < state->territory_count && !events->round_over; i++)
        territory_update(state, i, players, count, now, map, events);
}

void modes_player_lost(ModeState* state, uint8_t id, const float pos[3], const ServerMap* map, ModeEvents* events) {
    if (state->territorial) return;
    for (int k = 0; k < 2; k++) {
        // Carried is tested first, as holder may still name a player who gave up the intel
        // earlier.
        if (!state->carried[k] || state->holder[k] != id) continue;
        const int x = std::clamp(int(pos[0]), 0, W - 1), y = std::clamp(int(pos[1]), 0, H - 1);
        // Rounded up, which is downward here: from z 20.3 the search starts at 21 and goes down to
        // the first solid cell, or ends at the lowest layer.
        int z = std::clamp(int(std::ceil(pos[2])), 0, D - 1);
        while (z < D - 1 && !server_map_solid(map, x, y, z)) z++;
        state->carried[k] = false;
        state->intel[k][0] = float(x) + 0.5f, state->intel[k][1] = float(y) + 0.5f, state->intel[k][2] = float(z);
        PacketIntelDrop drop{id, {}};
        std::memcpy(drop.pos, state->intel[k], sizeof drop.pos);
        emit(events, drop);
        log_info("player %d dropped the intel at %d %d %d", id, x, y, z);
    }
}
