// The in-game screen's drawing. Sections, in the order a frame draws them:
//   1. shared layout helpers
//   2. network graph and loading screen
//   3. selection prompts and scoreboard
//   4. sight, damage marker, health and inventory
//   5. controls help, chat and kill feed, capture bar
//   6. full map and minimap
//   7. aim text, prompts, centre message, frame statistics
//   8. the frame's 2D pass
//   9. the 3D overlay: tools, menu models, objective
#include "ui/hud_ingame_draw.h"

#include "base/assets.h"
#include "base/config.h"
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tools.h"
#include "game/weapons.h"
#include "render/font.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/player_render.h"
#include "render/texture.h"
#include "ui/hud.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// Draws the in-game screen's frame in two passes. The 2D pass fixes window size, scale and clock
// in a Frame, opens a font batch and lets draw_frame() choose sections by loading state, held
// keys, camera mode and open menu. The 3D pass sets its own projection and draws spinning models,
// each placed through the shared matrix_model. Both read the global game state. Sections that
// change the 2D colour or font end with white and font 0, because the next one starts from there.
// Drawing also writes some state: the local player's render flag, the respawn beep mark, model
// tints and the aim button.
int hud_ingame_fps = 0;

namespace {

// ---- 1. shared layout helpers -------------------------------------------------

// One frame's scale and clock, fixed at its start.
struct Frame {
    // Window size in pixels. Screen y grows upward, so the drawing calls take an image's or text's
    // top edge and extend down from it.
    float xres, yres;
    // sy scales widths as well as heights, which keeps squares and text in shape in any window. sx
    // serves only for the left offset of the network graph.
    float sx, sy;
    // Seconds on the hud_clock() scale. Message, damage, shot and death times are subtracted from
    // it, so they must come from the same clock.
    float now;
};

constexpr float MESSAGE_SECONDS = 10.0f;
// Entries 1 to 6 are shown. Entry 0 of the chat lines is the text being typed, so the loops over
// messages start at 1.
constexpr int MESSAGES_SHOWN = 6;

// Indexed by the aim target's body_part, so the order matters; aim_text() rejects values outside 0
// to 3 first.
const char* const BODY_PART_NAMES[4] = {"torso", "head", "arms", "legs"};

struct ControlHelp {
    const char* label;
    const char* key;
};
// controls_help() walks exactly 18 rows, so its loop bound has to change together with this size.
constexpr ControlHelp CONTROLS_HELP[18] = {
    {"Movement", "W S A D"}, {"Fire", "L. Mouse"},     {"Gunsight", "R. Mouse"},   {"Weapons", "1-4/Wheel"},
    {"Reload", "R"},         {"Jump", "Space"},        {"Crouch", "CTRL"},         {"Sneak", "V"},
    {"Sprint", "SHIFT"},     {"View Score", "TAB"},    {"Map", "M"},               {"Change Team", ","},
    {"Change Weapon", "."},  {"Global Chat", "T"},     {"Team Chat", "Y"},         {"Color Select", "Arrow Keys"},
    {"Grab Color", "E"},     {"Quit", "ESC"},
};

void white() { draw_2d_color(1, 1, 1); }

void text_at(float x, float top, float size, const char* text) { font_render(x, top, size, text); }

void text_centered(float centre, float top, float size, const char* text) {
    font_render(centre - font_text_width(text, size) / 2, top, size, text);
}

void text_ending(float end, float top, float size, const char* text) {
    font_render(end - font_text_width(text, size), top, size, text);
}

// An image as a size x size square centred on (x, y).
void icon(const Texture* texture, float x, float y, float size) {
    // texture_draw() takes the top edge, hence the plus: size 12 at y = 100 gives a top of 106 and
    // covers 94 to 106.
    texture_draw(texture, x - size / 2, y + size / 2, size, size);
}

// A team colour scaled by 0.94 per channel, truncated (the map's objective icons).
void team_color_dimmed(uint8_t team) {
    uint32_t c = gamestate_team_color(team);
    // Red sits in the lowest byte, then green, then blue. A channel of 255 becomes 239.7, is cut
    // to 239 and is drawn as 239/255, about 0.937.
    auto channel = [&](int shift) { return std::trunc((c >> shift & 0xFF) * 0.94f) / 255.0f; };
    draw_2d_color(channel(0), channel(8), channel(16));
}

// Empty lines never show. any_age lifts the ten-second limit, which the chat uses to bring old
// lines back while it is open.
bool message_visible(const MessageLine& line, const Frame& f, bool any_age) {
    return line.text[0] && (any_age || f.now - line.time < MESSAGE_SECONDS);
}

uint32_t round_trip() { return gamestate.connected ? gamestate.net_stats[0].round_trip : 0; }

Player& local() { return players[gamestate.local_player_id]; }

// ---- 2. network graph and loading screen ---------------------------------------

// A bar of the graph standing on y = 220 sy.
void graph_bar(const Frame& f, float x, float height) {
    texture_draw_empty(x, 220 * f.sy + height, 4 * f.sy, height);
}

// Draws a framed plate, then one column per sample. Within a column the total, the received part
// and the ping stand on the same base line in that order, so green covers the lower part of blue
// and red covers both.
void network_graph(const Frame& f) {
    const float c = gamestate.map_loading ? 1.0f : 0.0f;
    draw_2d_color(c, c, c);
    // The first square only marks the depth buffer; the second shows where it did not.
    if (draw_2d_live()) {
        // Text already queued must go out before the depth test and colour mask change, or it
        // would be drawn later under the wrong state.
        font_batch_flush();
        glEnable(GL_DEPTH_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
    texture_draw_empty(8 * f.sx, 380 * f.sy, 160 * f.sy, 160 * f.sy);
    if (draw_2d_live()) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Both squares lie at the same depth, so GL_NOTEQUAL fails inside the first and passes
        // around it. Of the 162-unit square only a thin rim about the 160-unit one is painted.
        glDepthFunc(GL_NOTEQUAL);
    }
    texture_draw_empty(7 * f.sx, 381 * f.sy, 162 * f.sy, 162 * f.sy);
    if (draw_2d_live()) {
        // The comparison goes back to GL_LEQUAL before the test is switched off, so later
        // depth-tested drawing does not inherit GL_NOTEQUAL.
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_DEPTH_TEST);
    }

    font_select(1);
    const NetStatsSample* stats = gamestate.net_stats;
    // The sums are made in 64 bits, as two large byte counters added in 32 bits could wrap and
    // spoil the scale.
    uint64_t most = 0;
    for (int i = 0; i < NET_STATS_SAMPLES; i++)
        most = std::max(most, uint64_t{stats[i].bytes_sent} + stats[i].bytes_received);
    const NetStatsSample& last = stats[1]; // the last complete second
    char label[48];
    // Samples are read backwards: column 0 shows the oldest one at the left and the last column
    // shows sample 0, the newest, at the right.
    for (int i = 0; i < NET_STATS_SAMPLES; i++) {
        const NetStatsSample& s = stats[NET_STATS_SAMPLES - 1 - i];
        const float x = 8 * f.sx + 4 * i * f.sy;
        // The busiest sample reaches 160 units. With most = 8000 and sy = 1 a byte is 0.02 high,
        // so 2000 bytes give a bar of 40. Without any traffic the scale is 0, which avoids
        // dividing by zero.
        const float scale = most ? 160 * f.sy / static_cast<float>(most) : 0.0f;
        draw_2d_color(0, 0, 1);
        graph_bar(f, x, static_cast<float>(uint64_t{s.bytes_sent} + s.bytes_received) * scale);
        // The labels are written once, on the first column, at the moment their bar's colour is
        // set, so each text matches the colour of its bars.
        if (i == 0) {
            snprintf(label, sizeof label, "out: %u b/s", last.bytes_sent);
            text_at(8 * f.sx + 80 * f.sy, 212 * f.sy, 8 * f.sy, label);
        }
        draw_2d_color(0, 1, 0);
        graph_bar(f, x, static_cast<float>(s.bytes_received) * scale);
        if (i == 0) {
            snprintf(label, sizeof label, "in: %u b/s", last.bytes_received);
            text_at(8 * f.sx, 212 * f.sy, 8 * f.sy, label);
        }
        draw_2d_color(1, 0, 0);
        // 25 ms make one unit, so 500 ms give a bar of 20. The cap of 160 units is reached at 4000
        // ms and keeps the bar inside the plate.
        graph_bar(f, x, std::min(s.round_trip / 25.0f, 160.0f) * f.sy);
        if (i == 0) {
            snprintf(label, sizeof label, "ping: %u", last.round_trip);
            text_at(8 * f.sx, 202 * f.sy, 8 * f.sy, label);
        }
    }
    font_select(0);
    white();
}

// A bar 440 sy wide and 20 sy high at the quarter height, filled to p from the left.
void progress_bar(const Frame& f, float p) {
    // Paints only the part still to go, in the current colour; progress_bar_filled() paints the
    // rest. With p = 0.25 and sy = 1 this part starts 110 from the left end and is 330 wide. p
    // must lie between 0 and 1, or a width turns negative.
    const float left = (f.xres - 440 * f.sy) / 2, top = f.yres / 4;
    texture_draw(&texture_white, left + p * 440 * f.sy, top, (1 - p) * 440 * f.sy, 20 * f.sy);
}

// Shares its left edge, top and size with progress_bar(). Change both together, or the two parts
// no longer meet at p.
void progress_bar_filled(const Frame& f, float p) {
    const float left = (f.xres - 440 * f.sy) / 2, top = f.yres / 4;
    texture_draw(&texture_white, left, top, p * 440 * f.sy, 20 * f.sy);
}

void loading_screen(const Frame& f) {
    white();
    // The height is 0.7 of the window and the width follows at 4:3: a window 600 high gives an
    // image of 560 x 420.
    const float h = 0.7f * f.yres, w = h * 4 / 3;
    texture_draw(&texture_splash, (f.xres - w) / 2, 560 * f.sy, w, h);
    // A server may announce fewer bytes than it sends: the bar never runs past its end.
    float fraction = gamestate.map_size ? static_cast<float>(gamestate.map_received) / gamestate.map_size : 0.0f;
    // An unannounced size of 0 has already given 0 instead of a division by zero. 1200 bytes
    // received of 1000 give 1.2, which is cut to 1.
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    draw_2d_color(68 / 255.0f, 68 / 255.0f, 68 / 255.0f);
    progress_bar(f, fraction);
    draw_2d_color(1, 1, 50 / 255.0f);
    progress_bar_filled(f, fraction);
    char text[64];
    snprintf(text, sizeof text, "Loading Map %uKB/%uKB", gamestate.map_received / 1024, gamestate.map_size / 1024);
    draw_2d_color(69 / 255.0f, 69 / 255.0f, 69 / 255.0f);
    text_centered(f.xres / 2, 130 * f.sy, 27 * f.sy, text);
    draw_2d_color(1, 1, 0);
    font_select(1);
    text_at(0, 8 * f.sy, 8 * f.sy, HUD_CREDIT_TEXT);
    font_select(0);
    white();
}

// ---- 3. selection prompts and scoreboard ---------------------------------------

void selection_overlay(const Frame& f) {
    if (select_menu == SELECT_MENU_NONE) return;
    draw_2d_color(1, 0, 0);
    const float top = 61 * f.sy, size = 18 * f.sy;
    char text[64];
    if (select_menu == SELECT_MENU_TEAM) {
        snprintf(text, sizeof text, "Press 1 to join %s", gamestate.team_name[0]);
        text_centered(f.xres / 4, top, size, text);
        snprintf(text, sizeof text, "Press 2 to join %s", gamestate.team_name[1]);
        text_centered(3 * f.xres / 4, top, size, text);
        text_centered(f.xres / 2, top, size, "Press 3 to spectate");
    } else {
        // From left to right the digits follow the order of the guns in weapon_choices(), which
        // stand behind these texts in the 3D pass.
        text_centered(f.xres / 4, top, size, "Press 1 to select");
        text_centered(f.xres / 2, top, size, "Press 2 to select");
        text_centered(3 * f.xres / 4, top, size, "Press 3 to select");
    }
    white();
}

// Bit k of intel_flags tells that intel k is being carried. The holder counts only while that bit
// is set; otherwise map_objectives() uses the intel's position instead.
bool holds_intel(int id) {
    for (int k = 0; k < 2; k++)
        if ((gamestate.intel_flags & (1 << k)) && gamestate.intel[k].holder == id) return true;
    return false;
}

void team_scores(const Frame& f) {
    char score[32];
    for (int team = 0; team < 2; team++) {
        const float centre = team == 0 ? f.xres / 4 : 3 * f.xres / 4;
        if (gamestate.game_mode == GAME_MODE_TC) {
            int owned = 0;
            // The announced count is limited to the array's size before it serves as an index. The
            // text below still prints the announced number.
            for (int i = 0; i < std::min<int>(gamestate.territory_count, TERRITORY_MAX); i++)
                owned += gamestate.territory[i].team == team;
            snprintf(score, sizeof score, "%i-%i", owned, gamestate.territory_count);
        } else {
            snprintf(score, sizeof score, "%i-%i", gamestate.team_score[team], gamestate.capture_limit);
        }
        draw_2d_color_rgb(gamestate_team_color(static_cast<uint8_t>(team)));
        text_centered(centre, 487 * f.sy, 53 * f.sy, score);
        const char* name = gamestate.team_name[team];
        // The name ends where the large score begins. With centre 200, a score 120 wide and a name
        // 90 wide, the name starts at 50 and ends at 140.
        const float name_x =
            centre - font_text_width(name, 18 * f.sy) - font_text_width(score, 53 * f.sy) / 2;
        text_at(name_x, 460 * f.sy, 18 * f.sy, name);
    }
}

void scoreboard_rows(const Frame& f) {
    int order[PLAYERS_MAX], count = 0;
    for (int id = 0; id < PLAYERS_MAX; id++)
        if (players[id].connected) order[count++] = id;
    // The sort is stable over a list built in id order, so players with equal scores stay ordered
    // by id and do not swap places between frames.
    std::stable_sort(order, order + count, [](int a, int b) { return players[a].score > players[b].score; });

    // The next free row of each column, counted up as players are placed.
    int rows[3] = {};
    char text[32];
    const float size = 18 * f.sy;
    for (int k = 0; k < count; k++) {
        const int id = order[k];
        const Player& p = players[id];
        // Team 0 goes left and team 1 right, under their scores; everyone else goes to the middle
        // column.
        const int column = p.team == 0 ? 0 : p.team == 1 ? 2 : 1;
        const float centre = f.xres * (column + 1) / 4;
        // The row is used before it is raised, so a column's first player stands at 427, the
        // second at 409, and so on in steps of 18.
        const float top = (427 - 18 * rows[column]++) * f.sy;
        if (id == gamestate.local_player_id) draw_2d_color(1, 1, 0);
        else if (p.alive) white();
        else draw_2d_color(0.6f, 0.6f, 0.6f);
        const float name_width = font_text_width(p.name, size);
        text_at(centre - name_width, top, size, p.name);
        snprintf(text, sizeof text, "#%i", id);
        text_at(centre + 8.82f * f.sy, top, size, text);
        // The middle column has no scores, only names and ids.
        if (column != 1) {
            snprintf(text, sizeof text, "%i", p.score);
            text_at(centre + 44.1f * f.sy, top, size, text);
        }
        if (gamestate.game_mode == GAME_MODE_CTF && holds_intel(id))
            texture_draw(&texture_intel, centre - name_width - 27 * f.sy, top, size, size);
    }
    white();
}

void scoreboard(const Frame& f) {
    if (gamestate.connected && gamestate.in_game) {
        char text[32];
        snprintf(text, sizeof text, "PING: %ums", round_trip());
        draw_2d_color(1, 0, 0);
        font_select(1);
        text_centered(f.xres / 2, 0.92f * f.yres, 8 * f.sy, text);
        font_select(0);
    }
    team_scores(f);
    scoreboard_rows(f);
}

// ---- 4. sight, damage marker, health and inventory -----------------------------

const Texture* sight_texture(uint8_t weapon) {
    // Any weapon other than the SMG and the shotgun gets the semi's sight; ammo_texture() and
    // gun_model() fall back the same way.
    return weapon == WEAPON_SMG ? &texture_zoom_smg : weapon == WEAPON_SHOTGUN ? &texture_zoom_shotgun
                                                                                : &texture_zoom_semi;
}

void sight(const Frame& f, int v) {
    const Player& p = players[v];
    const bool aiming = p.held_tool == TOOL_GUN && (p.input_buttons & BUTTON_SECONDARY) && p.alive &&
                        !(p.input_keys & INPUT_SPRINT);
    const Texture* zoom = sight_texture(p.weapon);
    // Made as soon as the weapon is known, not when the player first aims.
    texture_sight_hold(zoom);
    // A sight image without a size cannot be drawn and would cause a division by zero below, so
    // the plain crosshair stands in. That one is 16 pixels at every window size.
    if (!aiming || zoom->width <= 0 || zoom->height <= 0) {
        texture_draw(&texture_target, (f.xres - 16) / 2, (f.yres + 16) / 2, 16, 16);
        return;
    }
    // The local player's shots are timed in local_player, those of a followed player in its own
    // entry.
    const float shot = v == gamestate.local_player_id ? local_player.last_shot : p.remote_last_shot;
    const float interval = weapon_info(p.weapon).shot_interval;
    // The sight grows by a quarter at a shot and shrinks back over one interval.
    const float k = std::max(1.0f, 1 + 0.25f * (1 - (f.now - shot) / interval));
    // Half an interval after a shot k is 1.125, so a window 600 high gives h = 675. The top is
    // then at 637.5, which keeps the sight centred on 300 while it shrinks.
    const float h = k * f.yres, w = h * zoom->width / zoom->height;
    const float x = (f.xres - w) / 2, top = f.yres * (1 + k) / 2;
    // The width of one texel in texture coordinates. The strips below stretch the image's first
    // and last columns out to the window's edges: a sight 600 wide in a window of 800 leaves 100
    // to fill on either side.
    const float column = 1.0f / zoom->width;
    texture_draw(zoom, x, top, w, h);
    // A sight wider than the window needs no strips (they would be drawn mirrored over it).
    if (x <= 0) return;
    texture_draw_sub(zoom, 0, top, x, h, 0, 0, column, 1);
    texture_draw_sub(zoom, x + w, top, f.xres - (x + w), h, (zoom->width - 1) * column, 0, column, 1);
}

void damage_marker(const Frame& f, int v) {
    // Shown for half a second after a hit, and not while another player is being viewed, since the
    // damage data is the local player's.
    if (f.now - gamestate.damage_time > 0.5f || v != gamestate.local_player_id) return;
    const Player& p = players[v];
    // View heading minus the bearing of the damage's source. The second atan2 points from the
    // source to the camera, so half a turn is added to reverse it. Looking along +x with the
    // source ahead on +x gives 0 - 3.1416 + 3.1415, about 0. damage_source holds x and z.
    const float angle = std::atan2(p.orientation[2], p.orientation[0]) -
                        std::atan2(camera.z - gamestate.damage_source[1], camera.x - gamestate.damage_source[0]) +
                        3.1415f;
    texture_draw_rotated_image(&texture_indicator, f.xres / 2, f.yres / 2, 200, 200, angle);
}

// The held colour's place in the palette (rows first); false when it is not there.
bool palette_cell(const uint8_t rgb[3], int* column, int* row) {
    // Packed with red in the lowest byte, the layout in which texture_block_color() is compared.
    const uint32_t held = rgb[0] | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            if (texture_block_color(c, r) == held) {
                *column = c;
                *row = r;
                return true;
            }
    // column and row are left unwritten here, so the caller may read them only after a true
    // result.
    return false;
}

void palette(const Frame& f, const Player& p) {
    int c, r;
    if (palette_cell(p.block_color, &c, &r)) {
        // Changes four times a second between black and white, so it stands out on any colour: at
        // 2.3 s the count is 9 and gives white, at 2.5 s it is 10 and gives black.
        const float shade = static_cast<int>(std::trunc(f.now * 4)) % 2 ? 1.0f : 0.0f;
        draw_2d_color(shade, shade, shade);
        // The marker goes down before the palette and starts one unit left of and above the cell.
        // The palette image then covers it, and what sticks out marks the held colour.
        texture_draw_empty(f.xres + (8 * c - 65) * f.sy, (65 - 8 * r) * f.sy, 8 * f.sy, 8 * f.sy);
        white();
    }
    texture_draw(&texture_palette, f.xres - 64 * f.sy, 64 * f.sy, 64 * f.sy, 64 * f.sy);
}

const Texture* ammo_texture(uint8_t weapon) {
    return weapon == WEAPON_SMG ? &texture_ammo_smg : weapon == WEAPON_SHOTGUN ? &texture_ammo_shotgun
                                                                                : &texture_ammo_semi;
}

void health(const Frame& f, int v) {
    const Player& p = players[v];
    const bool is_local = v == gamestate.local_player_id;
    // A living player other than the local one shows 100, a dead one 0. At 30 or less the number
    // turns red, which includes the dead.
    const int value = !p.alive ? 0 : is_local ? gamestate.local_health : 100;
    char text[32];
    snprintf(text, sizeof text, "%i", value);
    if (value <= 30) draw_2d_color(1, 0, 0);
    else white();
    // The number ends at the window's middle and the icon begins there, so the pair stays in place
    // whatever the number of digits.
    text_ending(f.xres / 2, 53 * f.sy, 53 * f.sy, text);
    white();
    texture_draw(&texture_health, f.xres / 2, 44 * f.sy, 32 * f.sy, 32 * f.sy);
}

void inventory(const Frame& f, int v) {
    const Player& p = players[v];
    const bool is_local = v == gamestate.local_player_id;
    char text[32];
    const Texture* image;
    bool empty = false;
    if (p.held_tool == TOOL_GUN) {
        const int clip = is_local ? gamestate.local_ammo_clip : p.ammo_clip;
        const unsigned reserve = is_local ? gamestate.local_ammo_reserve : p.ammo_reserve;
        snprintf(text, sizeof text, "%i-%u", clip, reserve);
        image = ammo_texture(p.weapon);
        // The clip alone decides: 0-50 is red as well, because nothing can be fired before a
        // reload.
        empty = clip == 0;
    } else if (p.held_tool == TOOL_GRENADE) {
        // A followed player shows a fixed 3 here, and a fixed 50 for blocks below; only the local
        // player's own counters are read.
        snprintf(text, sizeof text, "%i", is_local ? gamestate.local_grenades : 3);
        image = &texture_grenade;
    } else {
        snprintf(text, sizeof text, "%i", is_local ? gamestate.local_blocks : 50);
        image = &texture_block;
    }
    // While the block is held the icon and its number move left by the palette's width to make
    // room for it. The shift is cut to whole pixels: sy = 1.3 gives 83, not 83.2.
    const float offset = p.held_tool == TOOL_BLOCK ? std::trunc(64 * f.sy) : 0.0f;
    const float image_x = f.xres - 44 * f.sy - offset;
    draw_2d_color(1, 1, 0);
    texture_draw(image, image_x, 44 * f.sy, 32 * f.sy, 32 * f.sy);
    if (empty) draw_2d_color(1, 0, 0);
    text_ending(image_x, 53 * f.sy, 53 * f.sy, text);
    white();
    if (p.held_tool == TOOL_BLOCK) palette(f, p);
}

// The viewed player's sight, damage marker and stock.
void viewed_player(const Frame& f, int v) {
    sight(f, v);
    damage_marker(f, v);
    // This asks for the local player's team, not the viewed one's: a spectator following somebody
    // sees the sight but no health or stock.
    if (local().team == TEAM_SPECTATOR) return;
    health(f, v);
    inventory(f, v);
}

// ---- 5. controls help, chat and kill feed, capture bar -------------------------

void controls_help(const Frame& f) {
    white();
    texture_draw(&texture_splash, (f.xres - 240 * f.sy) / 2, 599 * f.sy, 240 * f.sy, 180 * f.sy);
    draw_2d_color(1, 1, 0);
    text_centered(f.xres / 2, 420 * f.sy, 27 * f.sy, "CONTROLS");
    const float size = 18 * f.sy, space = font_text_width(" ", size);
    for (int i = 0; i < 18; i++) {
        // Labels end at the middle and keys start one space after it, which makes two columns. The
        // rows run from 393 down to 87.
        const float top = (393 - 18 * i) * f.sy;
        text_ending(f.xres / 2, top, size, CONTROLS_HELP[i].label);
        text_at(f.xres / 2 + space, top, size, CONTROLS_HELP[i].key);
    }
    white();
}

void chat_shadow(const Frame& f, bool open) {
    int lines = 0;
    float width = 0;
    for (int i = 1; i <= MESSAGES_SHOWN; i++) {
        const MessageLine& line = gamestate.chat_lines[i];
        if (!message_visible(line, f, open)) continue;
        // Keeps the last visible index, not a count, so the panel also spans a hidden line that
        // lies between visible ones.
        lines = i;
        width = std::max(width, font_text_width(line.text, 8 * f.sy));
    }
    if (open) {
        // An open chat needs two more rows, for the channel name and the typed line, and at least
        // half the window's width so that short text does not make the panel jump.
        width = std::max(width, f.xres / 2);
        lines += 2;
    }
    if (lines == 0) return;
    draw_2d_color(0, 0, 0, 0.5f);
    if (draw_2d_live()) {
        font_batch_flush();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The extra 20 units of an open chat cover those two rows above the messages. Closed with
    // three lines, the panel runs from 6 above the base to 30 below it, while the text ends 28
    // below.
    const float top = 0.15f * f.yres + (open ? 26 : 6) * f.sy;
    texture_draw_empty(3 * f.sy, top, width + 16 * f.sy, (10 * lines + 6) * f.sy);
    if (draw_2d_live()) glDisable(GL_BLEND);
}

void chat_and_kill_feed(const Frame& f) {
    font_select(1);
    const bool open = chat_input_mode != CHAT_INPUT_CLOSED;
    const float x = 11 * f.sy, size = 8 * f.sy, base = 0.15f * f.yres;
    if (settings.chat_shadow) chat_shadow(f, open);
    white();
    if (open) {
        text_at(x, base + 20 * f.sy, size, chat_input_mode == CHAT_INPUT_ALL ? "Global:" : "Team:");
        // One character more than a message, for the underscore that marks the typing position.
        char typed[MESSAGE_TEXT_SIZE + 1];
        snprintf(typed, sizeof typed, "%s_", gamestate.chat_lines[0].text);
        text_at(x, base + 10 * f.sy, size, typed);
    }
    for (int i = 1; i <= MESSAGES_SHOWN; i++) {
        const MessageLine& line = gamestate.chat_lines[i];
        if (!message_visible(line, f, open)) continue;
        draw_2d_color_rgb(line.color);
        text_at(x, base - 10 * (i - 1) * f.sy, size, line.text);
    }
    // The kill feed passes false for any_age: opening the chat does not bring old entries back.
    for (int i = 1; i <= MESSAGES_SHOWN; i++) {
        const MessageLine& line = gamestate.kill_feed[i];
        if (!message_visible(line, f, false)) continue;
        draw_2d_color_rgb(line.color);
        text_at(x, f.yres - 22 * f.sy - 10 * (i - 1) * f.sy, size, line.text);
    }
    white();
    font_select(0);
}

// Squared distance from the local player to a territory, in world coordinates.
float territory_distance2(const Territory& t) {
    // Territories keep their height in z, counted downward, while world height is pos[1], counted
    // upward. t.z = 60 therefore means height 3, and t.y pairs with pos[2].
    const Player& p = local();
    const float dx = p.pos[0] - t.x, dy = p.pos[1] - (63 - t.z), dz = p.pos[2] - t.y;
    return dx * dx + dy * dy + dz * dz;
}

void capture_progress(const Frame& f) {
    const CaptureProgress& c = gamestate.progress;
    // The territory number is checked against both the announced count and the array's size before
    // it is used as an index.
    if (gamestate.game_mode != GAME_MODE_TC || c.territory >= gamestate.territory_count ||
        c.territory >= TERRITORY_MAX)
        return;
    const Territory& t = gamestate.territory[c.territory];
    // Progress is carried forward from the last report at rate x 0.05 a second, so the bar moves
    // smoothly in between. From 0.4 at rate 2, three seconds later it stands at 0.7.
    float p = c.progress + c.rate * 0.05f * (f.now - c.start_time);
    // Written as a negation so that a value that is not a number becomes 0 too.
    if (!(p > 0)) p = 0;
    // No bar when the capturing team already owns the territory, when the capture is complete, or
    // from 20 units away, as 400 is the squared distance.
    if (t.team == c.team || p >= 1 || territory_distance2(t) >= 400) return;
    draw_2d_color_rgb(gamestate_team_color(t.team));
    progress_bar(f, p);
    draw_2d_color_rgb(gamestate_team_color(c.team));
    progress_bar_filled(f, p);
    white();
}

// ---- 6. full map and minimap ------------------------------------------------------

// Where map positions land on screen: (x, z) goes to (left + x sy, top - z sy),
// with the map window's corner at (origin_x, origin_z).
struct MapView {
    float left, top, scale;
    float origin_x, origin_z;
    bool minimap; // 128 x 128 window: objectives clamped to it, players only inside it
};

// Screen y falls as map z grows, hence the minus for out_y. On a minimap with its corner at (100,
// 100), the point (300, 150) is pinned to offset (128, 50) with clamp. Without clamp the result is
// false and the outputs stay unwritten. The full map accepts every point.
bool map_point(const MapView& m, float x, float z, bool clamp, float* out_x, float* out_y) {
    float dx = x - m.origin_x, dz = z - m.origin_z;
    if (m.minimap) {
        if (clamp) {
            dx = std::clamp(dx, 0.0f, 128.0f);
            dz = std::clamp(dz, 0.0f, 128.0f);
        } else if (!(dx > 0 && dx < 128 && dz > 0 && dz < 128)) {
            return false;
        }
    }
    *out_x = m.left + dx * m.scale;
    *out_y = m.top - dz * m.scale;
    return true;
}

// Tracers in flight as small arrows along their headings; on the minimap only those inside it.
void map_tracers(const Frame& f, const MapView& m) {
    TracerMark marks[TRACERS_MAX];
    const int count = tracer_map_marks(marks, TRACERS_MAX);
    float x, y;
    for (int i = 0; i < count; i++)
        if (map_point(m, marks[i].x, marks[i].z, false, &x, &y))
            texture_draw_rotated_image(&texture_tracer, x, y, 15 * f.sy, 15 * f.sy, marks[i].angle);
}

void map_objectives(const Frame& f, const MapView& m) {
    const float size = 12 * f.sy;
    float x, y;
    if (gamestate.game_mode == GAME_MODE_CTF) {
        for (int team = 0; team < 2; team++) {
            const IntelState& intel = gamestate.intel[team];
            // A carried intel is left off the map, so its position is not given away and its x and
            // y are not read.
            if (!(gamestate.intel_flags & (1 << team)) && map_point(m, intel.x, intel.y, true, &x, &y)) {
                draw_2d_color_rgb(gamestate_team_color(static_cast<uint8_t>(team)));
                icon(&texture_intel, x, y, size);
            }
            const float* base = gamestate.base[team];
            // A base at (0, 0) counts as not placed and is skipped.
            if ((base[0] > 0 || base[1] > 0) && map_point(m, base[0], base[1], true, &x, &y)) {
                team_color_dimmed(static_cast<uint8_t>(team));
                texture_draw_empty(x - size / 2, y + size / 2, size, size);
                white();
                icon(&texture_medical, x, y, size);
            }
        }
    } else {
        for (int i = 0; i < std::min<int>(gamestate.territory_count, TERRITORY_MAX); i++) {
            const Territory& t = gamestate.territory[i];
            if (!map_point(m, t.x, t.y, true, &x, &y)) continue;
            team_color_dimmed(t.team);
            icon(&texture_command, x, y, size);
        }
    }
    white();
}

void map_players(const Frame& f, const MapView& m) {
    const Player& me = local();
    float x, y;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (id == gamestate.local_player_id || !p.connected || !p.alive || p.team == TEAM_SPECTATOR) continue;
        // Enemies appear only with the spectator camera; in the other modes the map shows team
        // mates alone.
        if (p.team != me.team && camera.mode != CAMERA_SPECTATOR) continue;
        if (!map_point(m, p.pos[0], p.pos[2], false, &x, &y)) continue;
        draw_2d_color_rgb(gamestate_team_color(p.team));
        texture_draw_rotated_image(&texture_player, x, y, 12 * f.sy, 12 * f.sy,
                                   -1.57075f - std::atan2(p.orientation[2], p.orientation[0]));
    }
    // The local marker is drawn apart from the loop because it uses the camera's position and yaw,
    // so it follows the view. The minimap hides it while the player is dead or not connected.
    const bool show_local = !m.minimap || (gamestate.connected && me.alive);
    if (show_local && map_point(m, camera.x, camera.z, false, &x, &y)) {
        draw_2d_color(0, 1, 1);
        texture_draw_rotated_image(&texture_player, x, y, 12 * f.sy, 12 * f.sy, camera.yaw + 3.1415f);
    }
    white();
}

void full_map(const Frame& f) {
    // One map unit is one sy and the origin is 0, so map coordinates convert directly.
    const MapView m = {(f.xres - 513 * f.sy) / 2, 556.5f * f.sy, f.sy, 0, 0, false};
    white();
    texture_draw(&map_overview_texture, m.left, m.top, 512 * f.sy, 512 * f.sy);
    font_select(1);
    char label[2] = {};
    // Letters run across and digits down, each at the middle of a 64-unit sector: 32, 96, and so
    // on. The digits use 28 because text is placed by its top, 4 above the middle of an 8-unit
    // letter.
    for (int i = 0; i < 8; i++) {
        label[0] = static_cast<char>('A' + i);
        text_centered(m.left + (32 + 64 * i) * f.sy, m.top + 8 * f.sy, 8 * f.sy, label);
        label[0] = static_cast<char>('1' + i);
        text_centered(m.left - 8 * f.sy, m.top - (28 + 64 * i) * f.sy, 8 * f.sy, label);
    }
    font_select(0);
    map_tracers(f, m);
    map_objectives(f, m);
    map_players(f, m);
}

void minimap(const Frame& f) {
    // The window reaches 64 units to each side of the camera, which keeps the camera at its
    // centre.
    const float origin_x = camera.x - 64, origin_z = camera.z - 64;
    const Player& me = local();
    // The sector's name matches the full map's grid: x = 130 gives 'C' and z = 70 gives '2'.
    char sector[3] = {static_cast<char>('A' + static_cast<int>(std::trunc(camera.x / 64))),
                      static_cast<char>('1' + static_cast<int>(std::trunc(camera.z / 64))), 0};
    draw_2d_color_rgb(gamestate_team_color(me.team));
    text_centered(f.xres - 79 * f.sy, 456 * f.sy, 20 * f.sy, sector);
    draw_2d_color(0, 0, 0);
    // The black plate is 130 units against the map's 128, which leaves a border of one unit all
    // round.
    texture_draw_empty(f.xres - 144 * f.sy, 586 * f.sy, 130 * f.sy, 130 * f.sy);
    white();
    // The overview repeats beyond the map's edges, as the world does.
    texture_draw_sub(&map_overview_texture, f.xres - 143 * f.sy, 585 * f.sy, 128 * f.sy, 128 * f.sy,
                     origin_x / 512, origin_z / 512, 0.25f, 0.25f);
    // Uses the same corner and origin as the overview image just drawn; if they differed, the
    // icons would slide off the terrain.
    const MapView m = {f.xres - 143 * f.sy, 585 * f.sy, f.sy, origin_x, origin_z, true};
    map_tracers(f, m);
    map_objectives(f, m);
    map_players(f, m);
}

// ---- 7. aim text, prompts, centre message, frame statistics ----------------------------

// Who is under the crosshair, named only for a team mate (or for a spectator, anyone).
void aim_text(const Frame& f) {
    const AimTarget& aim = tools_aim;
    // A negative player means nobody is aimed at. Both numbers are checked here because they index
    // arrays below.
    if (aim.player < 0 || aim.player >= PLAYERS_MAX || aim.body_part < 0 || aim.body_part > 3) return;
    const Player& target = players[aim.player];
    const uint8_t team = local().team;
    if (team != TEAM_SPECTATOR && team != target.team) return;
    char text[64];
    snprintf(text, sizeof text, "%s's %s", target.name, BODY_PART_NAMES[aim.body_part]);
    if (target.team <= 1) draw_2d_color_rgb(gamestate_team_color(target.team));
    else white();
    font_select(1);
    text_centered(f.xres / 2, 0.2f * f.yres, 8 * f.sy, text);
    font_select(0);
    white();
}

void exit_question(const Frame& f) {
    draw_2d_color(1, 0, 0);
    text_centered(f.xres / 2, f.yres / 2 + 53 * f.sy, 53 * f.sy, "EXIT GAME? Y/N");
    // The whole clock reading is taken as playing time: 754.6 s is shown as 12m34s.
    const int seconds = static_cast<int>(std::trunc(f.now));
    char text[48];
    snprintf(text, sizeof text, "Playing for %im%is", seconds / 60, seconds % 60);
    text_ending(f.xres, f.yres, 27 * f.sy, text);
    white();
}

void center_message(const Frame& f) {
    const CenterMessage& m = gamestate.center_message;
    if (!(f.now - m.start_time < m.duration)) return;
    draw_2d_color_rgb(m.color);
    text_centered(f.xres / 2, f.yres / 2, 53 * f.sy, m.text);
    white();
}

void frame_statistics(const Frame& f) {
    if (!settings.show_fps) return;
    white();
    font_select(0);
    char text[32];
    snprintf(text, sizeof text, "%ums", round_trip());
    text_at(11 * f.sy, 0.33f * f.yres, 20 * f.sy, text);
    snprintf(text, sizeof text, "%i", hud_ingame_fps);
    text_at(11 * f.sy, 0.33f * f.yres - 20 * f.sy, 20 * f.sy, text);
}

// ---- 8. the frame's 2D pass ---------------------------------------------------

void respawn_countdown(const Frame& f) {
    const float since = f.now - gamestate.death_time;
    if (!(since < gamestate.respawn_seconds)) return;
    // Counts down to 1 and never shows 0: with 5 seconds to wait, 0.2 s after death gives 5 and
    // 4.7 s gives 1.
    const int n = gamestate.respawn_seconds - static_cast<int>(std::trunc(since));
    char text[32];
    snprintf(text, sizeof text, "INSERT COIN:%i", n);
    draw_2d_color(1, 0, 0);
    // Raised by one line while following, because the followed player's health and stock fill the
    // bottom row.
    text_centered(f.xres / 2, (camera_follow ? 106 : 53) * f.sy, 53 * f.sy, text);
    // This runs on every frame, so the last number handled is remembered and each one beeps at
    // most once. 3 and 2 use one sound, 1 the other.
    if (n != gamestate.respawn_beep_mark) {
        if (n <= 3) effects_sound(1, n == 1 ? SOUND_BEEP1 : SOUND_BEEP2, -1, 0, 0, 0);
        gamestate.respawn_beep_mark = static_cast<uint8_t>(n);
    }
    white();
}

void spectating(const Frame& f) {
    const int id = camera_follow_id & 0xFF;
    if (id != gamestate.local_player_id) {
        draw_2d_color_rgb(gamestate_team_color(players[id].team));
        font_select(1);
        text_centered(f.xres / 2, f.yres / 4, 8 * f.sy, players[id].name);
        font_select(0);
    }
    draw_2d_color(1, 1, 0);
    text_centered(f.xres / 2, f.yres, 18 * f.sy, "Click to switch players");
    respawn_countdown(f);
    white();
    if (camera_follow) viewed_player(f, id);
}

void by_camera_mode(const Frame& f) {
    switch (camera.mode) {
    case CAMERA_FIRST_PERSON: viewed_player(f, gamestate.local_player_id); break;
    case CAMERA_FOLLOW: spectating(f); break;
    case CAMERA_SPECTATOR:
        if (camera_follow) spectating(f);
        break;
    // Returns instead of breaking, so the help is shown without the chat and the kill feed.
    case CAMERA_OVERVIEW: controls_help(f); return;
    default: break;
    }
    chat_and_kill_feed(f);
}

// Called before the early returns of draw_frame(), so the flag stays current while loading and
// with the HUD hidden. In first person an open menu hides the local player, which leaves the space
// to the menu's models.
void view_model_flag() {
    const Player& me = local();
    if (me.team == TEAM_SPECTATOR) hud_ingame.render_localplayer = false;
    else hud_ingame.render_localplayer = select_menu == SELECT_MENU_NONE || camera.mode != CAMERA_FIRST_PERSON;
}

// The frame's steps in their order; the texts between images go out in batches.
void draw_frame(const Frame& f) {
    view_model_flag();
    // Comes before the loading and hidden-HUD checks, so the graph can be watched in both cases.
    if (key_state[ACTION_NETWORK_STATS]) network_graph(f);
    if (gamestate.map_loading) {
        loading_screen(f);
        frame_statistics(f);
        return;
    }
    if (key_state[ACTION_HIDE_HUD]) return;
    selection_overlay(f);
    if (key_state[ACTION_VIEW_SCORE] || camera.mode == CAMERA_OVERVIEW) scoreboard(f);
    by_camera_mode(f);
    capture_progress(f);
    if (camera.mode != CAMERA_OVERVIEW) {
        if (key_state[ACTION_VIEW_MAP]) full_map(f);
        else minimap(f);
    }
    aim_text(f);
    if (exit_prompt) exit_question(f);
    center_message(f);
    frame_statistics(f);
}

} // namespace

// Everything is drawn between the batch's begin and end. Code in between that changes GL state
// must flush the batch first, as network_graph() and chat_shadow() do.
void hud_ingame_render_2d(UiContext*, float scale_x, float scale_y) {
    const Frame f = {static_cast<float>(settings.xres), static_cast<float>(settings.yres), scale_x, scale_y,
                     hud_clock()};
    font_select(0);
    white();
    font_batch_begin();
    draw_frame(f);
    font_batch_end();
    font_select(0);
}

namespace {

// ---- 9. the 3D overlay: tools, menu models, objective ------------------------------

// Draws the model where matrix_model, built up from the identity, places it.
void draw_placed(Kv6Model& m, int color_index) {
    // matrix_upload() has to come before the render call, as changes to matrix_model alone do not
    // reach the draw.
    matrix_upload();
    kv6_render(&m, color_index);
}

Kv6Model& gun_model(uint8_t weapon) {
    return kv6_models[weapon == WEAPON_SMG ? KV6_SMG : weapon == WEAPON_SHOTGUN ? KV6_SHOTGUN : KV6_RIFLE];
}

// What the lowered hands could take up, the held tool larger and lower.
void tool_row(const Player& me, float now) {
    // The spade is always there. The gun counts as available with rounds in either clip or
    // reserve, so an empty clip does not hide it.
    const bool available[4] = {true, gamestate.local_blocks > 0,
                               gamestate.local_ammo_clip + gamestate.local_ammo_reserve > 0,
                               gamestate.local_grenades > 0};
    // The order must follow the numbers of held_tool, as the index is compared with it below.
    Kv6Model* models[4] = {&kv6_models[KV6_SPADE], &kv6_models[KV6_BLOCK], &gun_model(me.weapon),
                           &kv6_models[KV6_GRENADE]};
    for (int k = 0; k < 4; k++) {
        if (!available[k]) continue;
        const bool held = k == me.held_tool;
        Kv6Model& m = *models[k];
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, -2.25f, held ? -2.0f : -1.5f, -6);
        // Steps of 1.5 from -2.25 put the four tools at -2.25, -0.75, 0.75 and 2.25, even about
        // the middle. A missing tool leaves its place empty.
        if (k > 0) matrix_translate(matrix_model, 1.5f * k, 0, 0);
        matrix_rotate(matrix_model, now * 57.4f, 0, 1, 0);
        // Integer halves of the sizes, at the tools' common 0.05 a voxel.
        matrix_translate(matrix_model, (m.pivot_x - m.size_x / 2) * 0.05f,
                         (m.pivot_height - m.size_z / 2) * 0.05f, (m.pivot_y - m.size_y / 2) * 0.05f);
        if (held) matrix_scale_uniform(matrix_model, 1.5f);
        // The tint is written into the shared model, so it is set again before each draw to follow
        // the chosen colour.
        if (m.tint_with_block)
            for (int i = 0; i < 3; i++) m.tint[i] = me.block_color[i] / 255.0f;
        draw_placed(m, me.team);
    }
    matrix_identity(matrix_model);
}

// The two teams' soldiers, turned toward each other, for the team choice.
void team_figures() {
    // A temporary player outside the players array, zeroed except for what the renderer needs
    // here; that is why it is drawn with PLAYER_RENDER_NO_SLOT.
    Player figure{};
    figure.alive = 1;
    figure.orientation[0] = figure.orientation_smooth[0] = 1;
    figure.item_anim_start = std::numeric_limits<float>::max(); // no tool animation ever started
    const struct {
        uint8_t team;
        // The turns lie 22.5 degrees to either side of -90, so the two figures mirror each other.
        float x, turn;
    } places[2] = {{0, -1.4f, -67.5f}, {1, 1.4f, -112.5f}};
    for (const auto& place : places) {
        figure.team = place.team;
        mat4 placement;
        glm_mat4_identity(placement);
        matrix_translate(placement, place.x, -2, -3);
        matrix_rotate(placement, place.turn, 0, 1, 0);
        player_render_placed(&figure, PLAYER_RENDER_NO_SLOT, placement);
    }
    matrix_identity(matrix_model);
}

// The three guns, spinning, in the colour of the team that chooses.
void weapon_choices(float now) {
    // Before joining the local player has no team yet, so the one just picked in the team menu is
    // used.
    const int color = gamestate.in_game ? local().team : select_team;
    const Kv6ModelId guns[3] = {KV6_RIFLE, KV6_SMG, KV6_SHOTGUN};
    for (int i = 0; i < 3; i++) {
        Kv6Model& m = kv6_models[guns[i]];
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, -1.5f + 1.5f * i, -1.25f, -3.25f);
        matrix_rotate(matrix_model, now * 90, 0, 1, 0);
        // Moves the model's middle onto the turning axis, so it spins in place. A model's z is its
        // height, which is why size_z and pivot_height go to the second coordinate.
        matrix_translate(matrix_model, (m.pivot_x - 0.5f * m.size_x) * m.scale,
                         (m.pivot_height - 0.5f * m.size_z) * m.scale,
                         (m.pivot_y - 0.5f * m.size_y) * m.scale);
        draw_placed(m, color);
    }
    matrix_identity(matrix_model);
}

// The model of what the local player is after: the enemy intel it carries, or
// the territory it stands in; -1 for none, else the colour index in *color.
int objective(int* color) {
    const int id = gamestate.local_player_id;
    const Player& me = local();
    if (gamestate.game_mode == GAME_MODE_CTF) {
        if (me.team > 1) return -1;
        const int enemy = 1 - me.team;
        // Both tests are needed: the bit says the enemy intel is carried at all, the holder says
        // by whom.
        if (!(gamestate.intel_flags & (1 << enemy)) || gamestate.intel[enemy].holder != id) return -1;
        *color = enemy;
        return KV6_INTEL;
    }
    if (gamestate.game_mode != GAME_MODE_TC) return -1;
    for (int i = 0; i < std::min<int>(gamestate.territory_count, TERRITORY_MAX); i++) {
        // Compares squared distances, so the limit is 20 units. Where several territories are in
        // reach, the lowest index wins.
        if (territory_distance2(gamestate.territory[i]) > 400) continue;
        *color = gamestate.territory[i].team;
        return KV6_TENT;
    }
    return -1;
}

// Spinning towards the lower left of the screen: the viewport moves for this draw only.
void objective_model(float now) {
    int color = 0;
    const int which = objective(&color);
    if (which < 0) return;
    Kv6Model& m = kv6_models[which];
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, 0, -(0.5f * m.size_z + m.pivot_height) * m.scale, -10);
    matrix_rotate(matrix_model, now * 90, 0, 1, 0);
    const int xres = settings.xres, yres = settings.yres;
    // Shifts the whole view by -0.4 of the width and 0.2 of the height: in a window 800 wide the
    // view's centre lands at x = 80. The full viewport is set again after the draw, since it would
    // stay in force.
    glViewport(static_cast<int>(-0.4f * xres), static_cast<int>(0.2f * yres), xres, yres);
    draw_placed(m, color);
    glViewport(0, 0, xres, yres);
    matrix_identity(matrix_model);
}

} // namespace

void hud_ingame_render_3d() {
    const float now = hud_clock();
    // Squeezes the overlay's depths into the nearest twentieth of the range, so walls close to the
    // camera do not cut into its models.
    glDepthRange(0, 0.05);
    // The angle is 70 degrees in radians. The width is converted to float first, or the aspect
    // ratio would be an integer division.
    matrix_perspective(1.2217305f, static_cast<float>(settings.xres) / settings.yres, 0.1f, 128.0f,
                       matrix_projection);
    matrix_identity(matrix_view);
    matrix_upload_p();
    // The models belong to the HUD: a hidden HUD leaves the world alone on screen.
    const bool models = !gamestate.map_loading && !key_state[ACTION_HIDE_HUD];
    if (camera.mode == CAMERA_FIRST_PERSON) {
        // A reference, because the button is cleared in the player itself, where sight() reads it
        // to choose between sight and crosshair.
        Player& me = local();
        // No aiming down the sights while running or while the item is lowered.
        if ((me.input_keys & INPUT_SPRINT) || me.item_lowered) me.input_buttons &= ~BUTTON_SECONDARY;
        if (models && me.item_lowered) tool_row(me, now);
    }
    if (!models) return;
    if (select_menu == SELECT_MENU_TEAM) team_figures();
    else if (select_menu == SELECT_MENU_WEAPON) weapon_choices(now);
    objective_model(now);
}
