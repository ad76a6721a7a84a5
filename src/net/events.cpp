// The game-event readers. Each decodes its payload through the wire codec,
// which rejects a payload shorter than its layout as a whole; a reader then
// changes nothing. Values the codec passes on as sent (teams, weapons, tools,
// object and territory indices, action and kill types) are judged here, and
// one outside its range leaves everything as it was.
//
// Contents: helpers; player life cycle; per-player updates; blocks; local
// status; state data; game mode; chat; handshake, version and extensions;
// registration.

#include "net/events.h"

#include "base/assets.h"
#include "base/log.h"
#include "game/effects.h"
#include "game/block_physics.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/ingame.h"
#include "game/player.h"
#include "game/weapons.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "world/map.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---------------------------------------------------------------- helpers

float now() { return gamestate_clock(); }

// Read afresh on each call, because the state data packet assigns the local id and an id kept from
// before it would name the wrong player.
uint8_t local_id() { return gamestate.local_player_id; }
bool is_local(uint8_t id) { return id == gamestate.local_player_id; }

// A wire team (0, 1, -1) as a record's team; false for any other value.
bool team_from_wire(int8_t wire, uint8_t* team) {
    // The record stores an unsigned team, so the wire's -1 has to become TEAM_SPECTATOR instead of
    // being cast. On false, *team is left unset, and callers must test the result before they read
    // it.
    if (wire == 0 || wire == 1) *team = static_cast<uint8_t>(wire);
    else if (wire == -1) *team = TEAM_SPECTATOR;
    else return false;
    return true;
}

// A map-frame cell inside the map: x, y in 0..511, z in 0..63.
bool inside_map_cell(const int32_t c[3]) {
    // The map frame keeps height in its third coordinate while the world keeps it in y, so c[1] is
    // checked against MAP_SIZE_Z and c[2] against MAP_SIZE_Y.
    return c[0] >= 0 && c[0] < MAP_SIZE_X && c[1] >= 0 && c[1] < MAP_SIZE_Z && c[2] >= 0 && c[2] < MAP_SIZE_Y;
}

// Takes a map-frame cell and writes it in the world frame, where height counts upward: map z 0
// becomes world y 63, and z 63 becomes y 0. It does no range check, so callers test
// inside_map_cell first.
void set_cell(const int32_t c[3], uint32_t color) { map_set(c[0], MAP_SIZE_Y - 1 - c[2], c[1], color); }

void chat_red(const char* text) { chat_add(gamestate.chat_lines, COLOR_RED, text); }

// Which 64-block square of the 8 x 8 grid a map coordinate falls in; a
// coordinate off the map (or not a number) counts as the nearest edge square.
int grid_square(float v) {
    // Written as a negated comparison because every comparison with NaN is false; a plain v < 0
    // would let NaN through to the cast below.
    if (!(v >= 0)) return 0;
    // Caught before the cast, since converting a float that does not fit an int is undefined.
    if (v >= MAP_SIZE_X) return 7;
    // The cast drops the fraction: 130 / 64 is 2.03, which gives square 2.
    return static_cast<int>(v / 64.0f);
}

// The inventory a local player starts a life with.
void local_inventory_reset(uint8_t weapon) {
    // Spawning and state data both start from these values. Restock repeats them except for the
    // clip, so a change to the starting amounts belongs in both places.
    gamestate.local_health = 100;
    gamestate.local_blocks = 50;
    gamestate.local_grenades = 3;
    gamestate.local_ammo_clip = static_cast<uint8_t>(weapon_default_clip(weapon));
    gamestate.local_ammo_reserve = static_cast<uint8_t>(weapon_default_reserve(weapon));
    gamestate.local_reloading = false;
}

// For sounds that belong to the local player and not to a place: the position is zero and -1
// stands where the reload sound passes a player id.
void sound(int clip) { effects_sound(1, clip, -1, 0, 0, 0); }

// Join lines need the team names, which a server may send after the players.
struct HeldJoin {
    // The name is copied because the packet it came from is gone by the time the line is shown.
    char name[PLAYER_NAME_SIZE];
    uint8_t team;
};
// Filled while teams_known is false, then emptied by the state data, which shows the lines, or by
// events_reset, which drops them.
std::vector<HeldJoin> held_joins;

// Shows the join line at once when the team names are known, otherwise holds it for the state data
// to replay through this same function.
void join_line(const char* name, uint8_t team) {
    if (!gamestate.teams_known) {
        // The cap keeps a server that never sends state data from growing the list without end;
        // joins past it get no line.
        if (held_joins.size() < PLAYERS_MAX) {
            HeldJoin join{{}, team};
            snprintf(join.name, sizeof join.name, "%s", name);
            held_joins.push_back(join);
        }
        return;
    }
    char line[MESSAGE_TEXT_SIZE];
    snprintf(line, sizeof line, "%s joined the %s team", name, gamestate_team_name(team));
    chat_red(line);
}

} // namespace

// ---------------------------------------------------------------- player life cycle

void read_PacketCreatePlayer(const uint8_t* payload, size_t length) {
    PacketCreatePlayer p;
    uint8_t team;
    // The checks run left to right, so p is judged only after it has been decoded, and no player
    // record is touched until all of them pass.
    if (!packet_decode(payload, length, p) || !team_from_wire(p.team, &team) || p.weapon > WEAPON_SHOTGUN) return;

    Player* player = &players[p.player_id];
    // This packet also arrives for players who are already connected, as on a respawn, and they
    // get no join line. The flag is read before player_create gets to work on the record.
    if (!player->connected) join_line(p.name, team);
    float pos[3];
    protocol_point_to_world(p.pos, pos);
    player_create(p.player_id, p.name, team, p.weapon, pos);

    // For the local player a create packet is the start of a life: the camera goes to the spawn
    // point and the inventory is filled for the weapon just given.
    if (is_local(p.player_id)) {
        camera_local_spawn(team, pos[0], pos[1], pos[2]);
        gamestate.in_game = true;
        local_inventory_reset(p.weapon);
        gamestate.local_previous_tool = TOOL_GUN;
    }
}

void read_PacketExistingPlayer(const uint8_t* payload, size_t length) {
    PacketExistingPlayer p;
    uint8_t team;
    // Team, weapon and tool are all judged before the first write, so a bad value cannot leave a
    // half-filled record.
    if (!packet_decode(payload, length, p) || !team_from_wire(p.team, &team) || p.weapon > WEAPON_SHOTGUN ||
        p.held_tool > TOOL_GRENADE)
        return;

    Player* player = &players[p.player_id];
    if (!player->connected) join_line(p.name, team);
    // The slot may hold the motion and keys of an earlier player, so they are cleared here. The
    // position is left alone; a later world update supplies it, since the player is marked alive
    // and connected below.
    for (float& v : player->velocity) v = 0;
    player->jump = 0;
    player->airborne = 0;
    player->wade = 0;
    player->input_keys = 0;
    player->input_buttons = 0;
    player->alive = 1;
    player->connected = 1;
    player->team = team;
    player->weapon = p.weapon;
    player->held_tool = p.held_tool;
    // The kill count becomes the starting score; later kills add 1 to it, captures add 10, and a
    // properties packet replaces it.
    player->score = static_cast<int32_t>(p.kills);
    memcpy(player->block_color, p.color, 3);
    // Ammunition starts at the weapon's defaults and stays an estimate until a reload or
    // properties packet sets it again.
    player->ammo_clip = weapon_default_clip(p.weapon);
    player->ammo_reserve = static_cast<uint32_t>(weapon_default_reserve(p.weapon));
    snprintf(player->name, sizeof player->name, "%s", p.name);
}

void read_PacketPlayerLeft(const uint8_t* payload, size_t length) {
    PacketPlayerLeft p;
    if (!packet_decode(payload, length, p)) return;
    player_remove(p.player_id);
    char line[MESSAGE_TEXT_SIZE];
    // The name is read after the removal, so player_remove has to leave it in the record for this
    // line.
    snprintf(line, sizeof line, "%s disconnected", players[p.player_id].name);
    chat_red(line);
}

void read_PacketKillAction(const uint8_t* payload, size_t length) {
    PacketKillAction p;
    // Kill types past KILL_WEAPON_CHANGE stop here, which is what lets the default case below word
    // every remaining type as a weapon change.
    if (!packet_decode(payload, length, p) || p.kill_type > KILL_WEAPON_CHANGE) return;

    Player* victim = &players[p.victim_id];
    Player* killer = &players[p.killer_id];
    // A victim named as their own killer earns no score, shows no damage direction and gives the
    // death camera no killer to use.
    const bool self_kill = p.victim_id == p.killer_id;

    // Only the local player's death drives the respawn countdown, the death sound and the camera;
    // anyone else's changes just the records and the feed.
    if (is_local(p.victim_id)) {
        gamestate.death_time = now();
        // Drops the mark left by an earlier death, so that this countdown starts without one.
        gamestate.respawn_beep_mark = RESPAWN_BEEP_NONE;
        gamestate.respawn_seconds = p.respawn_seconds;
        sound(SOUND_DEATH);
        if (!self_kill) {
            gamestate.damage_time = now();
            // The killer's position in the map frame: world x and z.
            gamestate.damage_source[0] = killer->pos[0];
            gamestate.damage_source[1] = killer->pos[2];
        }
        camera_local_death(self_kill ? nullptr : killer->pos);
    }

    // World updates skip players who are not alive, so the victim's position stays where it is
    // until a later packet marks them alive again. Clearing keys and buttons stops a held key from
    // acting on after death.
    victim->alive = 0;
    victim->input_keys = 0;
    victim->input_buttons = 0;
    if (!self_kill) killer->score += 1;

    char line[MESSAGE_TEXT_SIZE];
    // The first four types name both players; a fall, a team change and a weapon change name the
    // victim alone.
    switch (p.kill_type) {
    case KILL_WEAPON:
        if (const char* weapon = weapon_name(killer->weapon))
            snprintf(line, sizeof line, "%s killed %s (%s)", killer->name, victim->name, weapon);
        else
            snprintf(line, sizeof line, "%s killed %s", killer->name, victim->name);
        break;
    case KILL_HEADSHOT: snprintf(line, sizeof line, "%s killed %s (Headshot)", killer->name, victim->name); break;
    case KILL_MELEE: snprintf(line, sizeof line, "%s killed %s (Spade)", killer->name, victim->name); break;
    case KILL_GRENADE: snprintf(line, sizeof line, "%s killed %s (Grenade)", killer->name, victim->name); break;
    case KILL_FALL: snprintf(line, sizeof line, "%s fell too far", victim->name); break;
    case KILL_TEAM_CHANGE: snprintf(line, sizeof line, "%s changed teams", victim->name); break;
    default: snprintf(line, sizeof line, "%s changed weapons", victim->name); break;
    }

    // Kills that involve the local player stand out in red, others take the killer's team colour.
    // A killer on neither team, such as a spectator, has no team colour here, and the kill gets no
    // feed line.
    if (is_local(p.victim_id) || is_local(p.killer_id)) chat_add(gamestate.kill_feed, COLOR_RED, line);
    else if (killer->team <= 1) chat_add(gamestate.kill_feed, gamestate_team_color(killer->team), line);
}

// ---------------------------------------------------------------- per-player updates

void read_PacketPositionData(const uint8_t* payload, size_t length) {
    PacketPositionData p;
    if (!packet_decode(payload, length, p)) return;
    // The packet carries no player id; it always means the local player, whom world updates leave
    // out.
    Player* local = &players[local_id()];
    protocol_point_to_world(p.pos, local->pos);
    // A teleport or a correction: the eye (and the camera on it) moves along,
    // and the position is not sent back as if the player had walked there.
    memcpy(local->eye_pos, local->pos, sizeof local->pos);
    memcpy(movement_sent.pos, local->pos, sizeof local->pos);
}

void read_PacketOrientationData(const uint8_t* payload, size_t length) {
    PacketOrientationData p;
    if (!packet_decode(payload, length, p)) return;
    // A direction goes through the vector conversion, while positions use the point conversion.
    protocol_vector_to_world(p.orientation, players[local_id()].orientation);
}

void read_PacketWorldUpdate(const uint8_t* payload, size_t length) {
    PacketWorldUpdate p;
    if (!packet_decode(payload, length, p)) return;
    for (const PacketWorldUpdateEntry& entry : p.entries) {
        Player* player = &players[entry.player_id];
        // The local player moves by its own input and is corrected through PositionData, so its
        // entry is ignored here. Entries for empty slots and dead players are ignored too.
        if (!player->connected || !player->alive || is_local(entry.player_id)) continue;
        float pos[3];
        protocol_point_to_world(entry.pos, pos);
        // The test below compares squared distance, so 0.01 means 0.1 units. An offset of 0.06 on
        // two axes gives 0.0072 and is ignored; 0.08 on two axes gives 0.0128 and moves the
        // player.
        const float dx = pos[0] - player->pos[0], dy = pos[1] - player->pos[1], dz = pos[2] - player->pos[2];
        // Small corrections would only make the smoothed motion jitter.
        if (dx * dx + dy * dy + dz * dz > 0.01f) memcpy(player->pos, pos, sizeof pos);
        // The orientation has no such threshold and is taken even when the position is kept.
        protocol_vector_to_world(entry.orientation, player->orientation);
    }
}

void read_PacketInputData(const uint8_t* payload, size_t length) {
    PacketInputData p;
    if (!packet_decode(payload, length, p)) return;
    Player* player = &players[p.player_id];
    // The local player's keys are its own; only the jump request is taken.
    if (!is_local(p.player_id)) player->input_keys = p.keys;
    // Set from the jump bit on every packet, so one without the bit also withdraws an earlier
    // request.
    player->jump = (p.keys & INPUT_JUMP) ? 1 : 0;
}

void read_PacketWeaponInput(const uint8_t* payload, size_t length) {
    PacketWeaponInput p;
    // The local player's buttons come from its own input; an echo from the server must not
    // overwrite them.
    if (!packet_decode(payload, length, p) || is_local(p.player_id)) return;
    Player* player = &players[p.player_id];
    const uint8_t fire = BUTTON_PRIMARY | BUTTON_SECONDARY;
    // Replaces the two fire bits and keeps the others. If primary was held and the packet has
    // secondary alone, primary is cleared and secondary set.
    player->input_buttons = static_cast<uint8_t>((player->input_buttons & ~fire) | (p.buttons & fire));
    // The time is stamped whenever the packet shows the button down, even if it was down already;
    // a release leaves the old time in place.
    if (p.buttons & BUTTON_PRIMARY) player->primary_time = now();
    if (p.buttons & BUTTON_SECONDARY) player->secondary_time = now();
}

void read_PacketSetTool(const uint8_t* payload, size_t length) {
    PacketSetTool p;
    if (!packet_decode(payload, length, p) || p.tool > TOOL_GRENADE) return;
    // There is no local-player exception here, nor in SetColor: the server can change the local
    // player's tool and block colour as well.
    players[p.player_id].held_tool = p.tool;
}

void read_PacketSetColor(const uint8_t* payload, size_t length) {
    PacketSetColor p;
    if (!packet_decode(payload, length, p)) return;
    memcpy(players[p.player_id].block_color, p.color, 3);
}

void read_PacketChangeWeapon(const uint8_t* payload, size_t length) {
    PacketChangeWeapon p;
    if (!packet_decode(payload, length, p)) return;
    // A weapon change is expected for other players only. For the local player it is logged and
    // the record keeps its weapon.
    if (is_local(p.player_id)) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    if (p.weapon > WEAPON_SHOTGUN) return;
    // The ammunition counts still belong to the old weapon until a reload or properties packet
    // sets them.
    players[p.player_id].weapon = p.weapon;
}

void read_PacketWeaponReload(const uint8_t* payload, size_t length) {
    PacketWeaponReload p;
    if (!packet_decode(payload, length, p)) return;
    if (is_local(p.player_id)) {
        // For the local player the server's counts are exact and replace the ones kept on this
        // side.
        gamestate.local_ammo_clip = p.clip;
        gamestate.local_ammo_reserve = p.reserve;
        return;
    }
    // Another player's counts are not tracked shot by shot: a reload fills up.
    Player* player = &players[p.player_id];
    // Played at the player's position with the sound of the weapon they hold. The readers here
    // check a weapon's range before storing it, which keeps this lookup within the known weapons.
    effects_sound(0, weapon_info(player->weapon).reload_sound, p.player_id, player->pos[0], player->pos[1],
                  player->pos[2]);
    player->ammo_clip = weapon_default_clip(player->weapon);
    player->ammo_reserve = static_cast<uint32_t>(weapon_default_reserve(player->weapon));
}

void read_PacketPlayerProperties(const uint8_t* payload, size_t length) {
    PacketPlayerProperties p;
    if (!packet_decode(payload, length, p)) return;
    Player* player = &players[p.player_id];
    // The local player's ammunition is kept twice, in the player record and in gamestate, so both
    // copies are set from the same packet to stay equal.
    player->ammo_clip = p.clip;
    player->ammo_reserve = p.reserve;
    player->score = static_cast<int32_t>(p.score);
    if (is_local(p.player_id)) {
        gamestate.local_health = p.health;
        gamestate.local_blocks = p.blocks;
        gamestate.local_grenades = p.grenades;
        gamestate.local_ammo_clip = p.clip;
        gamestate.local_ammo_reserve = p.reserve;
    }
}

void read_PacketGrenade(const uint8_t* payload, size_t length) {
    PacketGrenade p;
    if (packet_decode(payload, length, p)) grenade_add(p);
}

// The payload is not decoded, so this packet changes no state whatever it holds.
void read_PacketShortPlayerData(const uint8_t*, size_t) { log_warn("Unexpected ShortPlayerDataPacket"); }

// ---------------------------------------------------------------- blocks

void read_PacketBlockAction(const uint8_t* payload, size_t length) {
    PacketBlockAction p;
    if (packet_decode(payload, length, p)) block_action_apply(p.player_id, p.action, p.block[0], p.block[1], p.block[2]);
}

void read_PacketBlockLine(const uint8_t* payload, size_t length) {
    PacketBlockLine p;
    if (!packet_decode(payload, length, p)) return;
    // The packet has no colour of its own: the line takes the colour the player has at this
    // moment, so a SetColor sent before it must be handled first.
    const uint32_t color = player_block_color(&players[p.player_id]);
    // A line of one cell is set even where the map is already solid, which recolours that block;
    // the longer path below skips solid cells.
    if (p.start[0] == p.end[0] && p.start[1] == p.end[1] && p.start[2] == p.end[2]) {
        if (inside_map_cell(p.start)) set_cell(p.start, color);
        // The height works out as 63 - z plus half a cell: for z 10, (126 - 20) / 2 + 0.5 is 53.5,
        // the middle of world cell 53. The doubling is done in 64 bits because the sent z may be
        // any int32.
        effects_sound(0, SOUND_BUILD, -1, p.start[0] + 0.5f, (126 - 2 * int64_t{p.start[2]}) / 2 + 0.5f,
                      p.start[1] + 0.5f);
        return;
    }
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
    // The cells come back in the map frame and may lie outside the map, so the loop tests the
    // range before it asks map_is_solid. Out-of-map cells are skipped one by one and the rest of
    // the line is still built.
    const int count = protocol_block_line(p.start, p.end, cells);
    for (int i = 0; i < count; i++)
        if (inside_map_cell(cells[i]) && !map_is_solid(cells[i][0], cells[i][1], cells[i][2]))
            set_cell(cells[i], color);
    // Integer halves, as the server computes the middle; 64-bit so hostile ends cannot overflow.
    const int64_t mx = (int64_t{p.start[0]} + p.end[0]) / 2, my = (int64_t{p.start[1]} + p.end[1]) / 2;
    // The average of both ends turned upside down: for z 10 and 13, (126 - 10 - 13) / 2 is 51
    // after the fraction is dropped, and the sound plays at 51.5.
    const int64_t height = (126 - int64_t{p.start[2]} - p.end[2]) / 2;
    effects_sound(0, SOUND_BUILD, -1, mx + 0.5f, height + 0.5f, my + 0.5f);
}

// ---------------------------------------------------------------- local status

void read_PacketSetHp(const uint8_t* payload, size_t length) {
    PacketSetHp p;
    if (!packet_decode(payload, length, p)) return;
    gamestate.local_health = p.health;
    // The source is stored for every damage type, but only weapon damage restarts damage_time and
    // plays the hit sound.
    gamestate.damage_source[0] = p.source[0];
    gamestate.damage_source[1] = p.source[1];
    if (p.damage_type == DAMAGE_WEAPON) {
        gamestate.damage_time = now();
        sound(SOUND_HITPLAYER);
    }
}

void read_PacketRestock(const uint8_t* payload, size_t length) {
    PacketRestock p;
    if (!packet_decode(payload, length, p)) return;
    gamestate.local_health = 100;
    gamestate.local_blocks = 50;
    gamestate.local_grenades = 3;
    // Only the reserve is refilled; the rounds in the clip stay as they are. The weapon is taken
    // from the local player's record, since the packet names none.
    gamestate.local_ammo_reserve = static_cast<uint8_t>(weapon_default_reserve(players[local_id()].weapon));
    gamestate.local_reloading = false;
    sound(SOUND_SWITCH);
}

void read_PacketFogColor(const uint8_t* payload, size_t length) {
    PacketFogColor p;
    if (!packet_decode(payload, length, p)) return;
    // Bytes become fractions of 1: 255 gives 1.0 and 51 gives 0.2.
    for (int i = 0; i < 3; i++) gamestate.fog_color[i] = p.color[i] / 255.0f;
}

// ---------------------------------------------------------------- state data

void read_PacketStateData(const uint8_t* payload, size_t length) {
    PacketStateData p;
    if (!packet_decode(payload, length, p)) return;

    // Names and colours go in first because the held join lines replayed below are built from
    // them.
    for (int t = 0; t < 2; t++) {
        snprintf(gamestate.team_name[t], sizeof gamestate.team_name[t], "%s", p.team_name[t]);
        memcpy(gamestate.team_color[t], p.team_color[t], 3);
    }
    // Must be set before the loop: with it false, join_line would push each entry back into
    // held_joins while the loop is walking that same vector.
    gamestate.teams_known = true;
    for (const HeldJoin& join : held_joins) join_line(join.name, join.team);
    held_joins.clear();
    // The game-mode readers test this value and ignore packets that belong to another mode.
    gamestate.game_mode = p.game_mode;
    if (p.game_mode == GAME_MODE_CTF) {
        for (int t = 0; t < 2; t++) {
            gamestate.team_score[t] = p.team_score[t];
            // Carrier and position are both copied whatever the state of the intel. Bit t of
            // intel_flags tells whether intel t is being carried, as the pickup and drop readers
            // keep it.
            gamestate.intel[t].holder = p.intel[t].carrier;
            gamestate.intel[t].x = p.intel[t].pos[0];
            gamestate.intel[t].y = p.intel[t].pos[1];
            gamestate.intel[t].z = p.intel[t].pos[2];
            memcpy(gamestate.base[t], p.base[t], sizeof gamestate.base[t]);
        }
        gamestate.capture_limit = p.capture_limit;
        gamestate.intel_flags = p.intel_flags;
    } else if (p.game_mode == GAME_MODE_TC) {
        // All slots are copied, but later packets may address only indices below this count.
        gamestate.territory_count = p.territory_count;
        for (int i = 0; i < TERRITORY_MAX; i++) {
            gamestate.territory[i].x = p.territories[i].pos[0];
            gamestate.territory[i].y = p.territories[i].pos[1];
            gamestate.territory[i].z = p.territories[i].pos[2];
            gamestate.territory[i].team = p.territories[i].team;
        }
    } else {
        // An unknown mode is not fatal: the join goes on, and the objective readers stay idle
        // because none of them matches the mode.
        log_error("Unknown gamemode!");
    }
    sound(SOUND_INTRO);

    for (int i = 0; i < 3; i++) gamestate.fog_color[i] = p.fog_color[i] / 255.0f;
    // From here on is_local and local_id refer to this player, so packets handled later are routed
    // by the new id.
    gamestate.local_player_id = p.player_id;

    Player* local = &players[p.player_id];
    // Uses the weapon already in the record, since none has been chosen yet; the create packet at
    // spawn resets the inventory again for the real one.
    local_inventory_reset(local->weapon);
    for (uint8_t& c : local->block_color) c = PLAYER_DEFAULT_COLOR;
    // The player has joined but not spawned: the view is an overview and the team menu is open.
    // in_game becomes true only when the create packet for the local id arrives.
    camera.mode = CAMERA_OVERVIEW;
    select_menu = SELECT_MENU_TEAM; // the team menu: "Press 1 to join ..."
    gamestate.map_loading = false;
    gamestate.center_message.duration = 0;

    map_transfer_finish();
}

// ---------------------------------------------------------------- game mode

void read_PacketMoveObject(const uint8_t* payload, size_t length) {
    PacketMoveObject p;
    if (!packet_decode(payload, length, p)) return;
    if (gamestate.game_mode == GAME_MODE_CTF) {
        // Object ids run through the two intels first and then the two bases; any higher id
        // changes nothing.
        if (p.object_id <= CTF_INTEL_TEAM_2) {
            const int t = p.object_id;
            // An intel that has been placed somewhere is no longer carried. For t = 1 the mask
            // clears bit 1 and leaves the other team's bit alone.
            gamestate.intel_flags &= static_cast<uint8_t>(~(1 << t));
            gamestate.intel[t].x = p.pos[0];
            gamestate.intel[t].y = p.pos[1];
            gamestate.intel[t].z = p.pos[2];
        } else if (p.object_id <= CTF_BASE_TEAM_2) {
            // Subtracting the first base's id turns the object id into team index 0 or 1.
            memcpy(gamestate.base[p.object_id - CTF_BASE_TEAM_1], p.pos, sizeof p.pos);
        }
    } else if (gamestate.game_mode == GAME_MODE_TC) {
        if (p.object_id < gamestate.territory_count) {
            Territory* t = &gamestate.territory[p.object_id];
            t->x = p.pos[0];
            t->y = p.pos[1];
            t->z = p.pos[2];
            t->team = p.team;
        }
    }
}

void read_PacketIntelPickup(const uint8_t* payload, size_t length) {
    PacketIntelPickup p;
    if (!packet_decode(payload, length, p) || gamestate.game_mode != GAME_MODE_CTF) return;
    const Player* player = &players[p.player_id];
    // A spectator has no opposing team, and 1 - team would give an index outside the two-entry
    // arrays.
    if (player->team > 1) return;
    // A player takes the other team's intel.
    const int taken = 1 - player->team;
    // While this bit is set the holder counts; the stored position is still the one from before
    // the pickup.
    gamestate.intel_flags |= static_cast<uint8_t>(1 << taken);
    gamestate.intel[taken].holder = p.player_id;
    char line[MESSAGE_TEXT_SIZE];
    snprintf(line, sizeof line, "%s has the %s Intel", player->name, gamestate.team_name[taken]);
    chat_red(line);
    sound(SOUND_PICKUP);
}

void read_PacketIntelDrop(const uint8_t* payload, size_t length) {
    PacketIntelDrop p;
    if (!packet_decode(payload, length, p) || gamestate.game_mode != GAME_MODE_CTF) return;
    const Player* player = &players[p.player_id];
    if (player->team > 1) return;
    // The same rule as for a pickup: the player can only have been carrying the other team's
    // intel, so the packet need not say which.
    const int dropped = 1 - player->team;
    // Clearing the bit is what ends the carrying; the holder field keeps the last carrier's id.
    gamestate.intel_flags &= static_cast<uint8_t>(~(1 << dropped));
    gamestate.intel[dropped].x = p.pos[0];
    gamestate.intel[dropped].y = p.pos[1];
    gamestate.intel[dropped].z = p.pos[2];
    char line[MESSAGE_TEXT_SIZE];
    snprintf(line, sizeof line, "%s has dropped the %s Intel", player->name, gamestate.team_name[dropped]);
    chat_red(line);
}

void read_PacketIntelCapture(const uint8_t* payload, size_t length) {
    PacketIntelCapture p;
    if (!packet_decode(payload, length, p) || gamestate.game_mode != GAME_MODE_CTF) return;
    Player* player = &players[p.player_id];
    if (player->team > 1) return;
    const int team = player->team;
    // The capturing team's count is raised here, because the packet brings no new total.
    gamestate.team_score[team]++;
    player->score += 10;
    char line[MESSAGE_TEXT_SIZE];
    snprintf(line, sizeof line, "%s has captured the %s Intel", player->name, gamestate.team_name[1 - team]);
    chat_red(line);
    sound(p.winning ? SOUND_HORN : SOUND_PICKUP);
    if (p.winning) {
        snprintf(line, sizeof line, "%s Team Wins!", gamestate.team_name[team]);
        center_message_show(line, COLOR_RED, 5);
        // A win starts the next round from nothing, so both counts return to zero, including the
        // point just added.
        gamestate.team_score[0] = 0;
        gamestate.team_score[1] = 0;
    }
}

void read_PacketTerritoryCapture(const uint8_t* payload, size_t length) {
    PacketTerritoryCapture p;
    if (!packet_decode(payload, length, p) || gamestate.game_mode != GAME_MODE_TC ||
        p.territory >= gamestate.territory_count)
        return;
    Territory* t = &gamestate.territory[p.territory];
    // The owner is stored before the team is judged. A value above 1 means neither team holds the
    // territory: the map state and the sound follow, but no chat line is shown.
    t->team = p.team;
    sound(p.winning ? SOUND_HORN : SOUND_PICKUP);
    if (p.team > 1) return;
    char line[MESSAGE_TEXT_SIZE];
    // The territory is named by its map square, a letter for x and a digit for y: x 200 and y 70
    // fall in squares 3 and 1, which reads D2.
    snprintf(line, sizeof line, "%s have captured %c%c", gamestate.team_name[p.team], 'A' + grid_square(t->x),
             '1' + grid_square(t->y));
    chat_red(line);
    if (p.winning) {
        snprintf(line, sizeof line, "%s Team Wins!", gamestate.team_name[p.team]);
        center_message_show(line, COLOR_RED, 5);
    }
}

void read_PacketProgressBar(const uint8_t* payload, size_t length) {
    PacketProgressBar p;
    if (!packet_decode(payload, length, p) || gamestate.game_mode != GAME_MODE_TC ||
        p.territory >= gamestate.territory_count)
        return;
    float progress = p.progress;
    if (!(progress >= 0)) progress = 0; // also NaN
    if (progress > 1) progress = 1;
    // The arrival time is stored beside the rate and the clamped progress, so the value at a later
    // moment can be worked out from the three.
    gamestate.progress = {p.territory, p.team, static_cast<float>(p.rate), progress, now()};
}

// ---------------------------------------------------------------- chat

void read_PacketChatMessage(const uint8_t* payload, size_t length) {
    PacketChatMessage p;
    if (!packet_decode(payload, length, p)) return;
    // Points into p.text, so it is valid only while p lives, which is the length of this function.
    const char* text = p.text.c_str();
    const Player* sender = &players[p.player_id];
    char line[MESSAGE_TEXT_SIZE];

    switch (p.chat_type) {
    case CHAT_ALL:
    case CHAT_TEAM: {
        // Stays empty for a sender who is not connected, and the line then starts with the colon.
        char prefix[MESSAGE_TEXT_SIZE] = "";
        if (sender->connected) {
            if (sender->team <= 1)
                snprintf(prefix, sizeof prefix, "%s (%s)", sender->name, gamestate.team_name[sender->team]);
            else if (sender->team == TEAM_SPECTATOR)
                snprintf(prefix, sizeof prefix, "%s (Spectator)", sender->name);
        }
        snprintf(line, sizeof line, "%s: %s", prefix, text);
        uint32_t color = COLOR_WHITE;
        if (p.chat_type == CHAT_TEAM) {
            // A team message from an unconnected sender has no team of its own to show and takes
            // the local player's team colour.
            const uint8_t team = sender->connected ? sender->team : players[local_id()].team;
            color = gamestate_team_color(team);
        }
        chat_add(gamestate.chat_lines, color, line);
        break;
    }
    case CHAT_SYSTEM:
        if (p.player_id == 255) {
            // Kept for the disconnect that follows; never shown as a line.
            snprintf(gamestate.disconnect_reason, sizeof gamestate.disconnect_reason, "%s", text);
        } else {
            chat_red(text);
        }
        break;
    case CHAT_BIG: center_message_show(text, COLOR_RED, 5); break;
    case CHAT_INFO: center_message_show(text, COLOR_WHITE, 5); break;
    case CHAT_WARNING:
        sound(SOUND_BEEP1);
        center_message_show(text, COLOR_YELLOW, 5);
        break;
    case CHAT_ERROR:
        sound(SOUND_BEEP2);
        center_message_show(text, COLOR_RED, 5);
        break;
    // A chat type not listed above is still shown, as plain white text without a sender.
    default: chat_add(gamestate.chat_lines, COLOR_WHITE, text); break;
    }
}

// ---------------------------------------------------------------- handshake, version, extensions

void read_PacketHandshakeInit(const uint8_t* payload, size_t length) {
    PacketHandshakeInit p;
    if (!packet_decode(payload, length, p)) return;
    // The server's challenge is sent back unchanged. The data is moved because p is not used
    // again.
    network_send_packet(PacketHandshakeReturn{std::move(p.data)});
}

void read_PacketVersionGet(const uint8_t*, size_t) {
    network_send_packet(protocol_version_answer());
}

void read_PacketExtInfo(const uint8_t* payload, size_t length) {
    PacketExtInfo p;
    if (!packet_decode(payload, length, p)) return;
    // The server's list must decode, but its contents are not looked at: the answer is the same
    // whatever it offers.
    network_send_packet(protocol_extension_answer());
}

// ---------------------------------------------------------------- registration

void events_reset() {
    // After a reset, join lines are held again until the next state data, and names waiting from
    // the previous session are never shown.
    held_joins.clear();
    gamestate.teams_known = false;
}

// The packet id is the index, and 256 entries cover every value of a one-byte id. Only the entries
// named here are written, so the caller decides what the others hold before this call. A new
// reader has no effect until it is entered here.
void events_register(PacketHandler table[256]) {
    table[PACKET_POSITION_DATA] = read_PacketPositionData;
    table[PACKET_ORIENTATION_DATA] = read_PacketOrientationData;
    table[PACKET_WORLD_UPDATE] = read_PacketWorldUpdate;
    table[PACKET_INPUT_DATA] = read_PacketInputData;
    table[PACKET_WEAPON_INPUT] = read_PacketWeaponInput;
    table[PACKET_SET_HP] = read_PacketSetHp;
    table[PACKET_GRENADE] = read_PacketGrenade;
    table[PACKET_SET_TOOL] = read_PacketSetTool;
    table[PACKET_SET_COLOR] = read_PacketSetColor;
    table[PACKET_EXISTING_PLAYER] = read_PacketExistingPlayer;
    table[PACKET_SHORT_PLAYER_DATA] = read_PacketShortPlayerData;
    table[PACKET_MOVE_OBJECT] = read_PacketMoveObject;
    table[PACKET_CREATE_PLAYER] = read_PacketCreatePlayer;
    table[PACKET_BLOCK_ACTION] = read_PacketBlockAction;
    table[PACKET_BLOCK_LINE] = read_PacketBlockLine;
    table[PACKET_STATE_DATA] = read_PacketStateData;
    table[PACKET_KILL_ACTION] = read_PacketKillAction;
    table[PACKET_CHAT_MESSAGE] = read_PacketChatMessage;
    table[PACKET_PLAYER_LEFT] = read_PacketPlayerLeft;
    table[PACKET_TERRITORY_CAPTURE] = read_PacketTerritoryCapture;
    table[PACKET_PROGRESS_BAR] = read_PacketProgressBar;
    table[PACKET_INTEL_CAPTURE] = read_PacketIntelCapture;
    table[PACKET_INTEL_PICKUP] = read_PacketIntelPickup;
    table[PACKET_INTEL_DROP] = read_PacketIntelDrop;
    table[PACKET_RESTOCK] = read_PacketRestock;
    table[PACKET_FOG_COLOR] = read_PacketFogColor;
    table[PACKET_WEAPON_RELOAD] = read_PacketWeaponReload;
    table[PACKET_CHANGE_WEAPON] = read_PacketChangeWeapon;
    table[PACKET_HANDSHAKE_INIT] = read_PacketHandshakeInit;
    table[PACKET_VERSION_GET] = read_PacketVersionGet;
    table[PACKET_EXT_INFO] = read_PacketExtInfo;
    table[PACKET_PLAYER_PROPERTIES] = read_PacketPlayerProperties;
    table[PACKET_MAP_START] = read_PacketMapStart;
    table[PACKET_MAP_CHUNK] = read_PacketMapChunk;
}
