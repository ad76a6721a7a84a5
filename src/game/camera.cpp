/*
 * Moves one global camera and casts rays through the block map. In each sub-step camera_step runs
 * the handler for camera.mode, which places the camera; camera_view then turns position and angles
 * into a matrix and changes no state, so it has to repeat the handlers' tests for whose eyes are
 * in use. The follow globals link the handlers with the click and death functions that choose a
 * target. For aiming, grid_walk finds a cell, and camera_hit turns it into a distance that a
 * nearer player's body can beat.
 */
#include "game/camera.h"

#include "base/config.h"
#include "game/gamestate.h"
#include "game/ingame.h"
#include "game/physics.h"
#include "game/player.h"
#include "world/map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

// camera_reset repeats these start values, so change both together.
Camera camera = {1.79f, 2.04f, 256.0f, 60.0f, 256.0f, CAMERA_SPECTATOR};
int camera_follow = 0;
int camera_follow_id = 0;
float camera_follow_distance = 0;
float camera_fly_velocity[3];
float camera_death_velocity[3];
float camera_listener_velocity[3];
CameraBodyTest camera_body_test = nullptr;
float frustum_planes[6][4];

namespace {

constexpr float OVERVIEW_POS[3] = {256.0f, 79.0f, 256.0f};
constexpr float SPAWN_PITCH = 1.57075f;
// With the pitch near pi/2 the view is level: this yaw gives sin = 1 and looks along +x, while
// 4.71225 gives sin = -1 and looks along -x.
constexpr float YAW_TEAM_0 = 1.57075f;
constexpr float YAW_OTHERS = 4.71225f;
constexpr float FLY_SPEED = 32.0f;       // blocks per second
// The share of the displacement left after one second. Used as powf(0.0025, dt), it leaves 5%
// after half a second, whatever the step length.
constexpr float FLY_DECAY = 0.0025f;     // per second, for slow components
constexpr float GRAVITY = 32.0f;         // death camera, blocks per second squared
constexpr float ORBIT_DISTANCE = 5.0f;   // third person, when nothing is in the way
constexpr float ORBIT_ZOOM_SPEED = 8.0f; // blocks per second
constexpr int FOLLOW_SEARCH_STEPS = 512;

float eye_height(const Player& p) { return (p.input_keys & INPUT_CROUCH) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING; }

void set3(float* out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void copy3(float* out, const float* in) { set3(out, in[0], in[1], in[2]); }

float length3(const float* v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A cube of the given side centred on (x, y, z) against the map.
bool cube_collides(float x, float y, float z, float side) {
    float h = side * 0.5f;
    return map_box_collides(x - h, y - h, z - h, x + h, y + h, z + h);
}

// Sets the position only. The angles stay the spectator's own, and camera_view takes the direction
// from the target's orientation.
void camera_to_eye(const Player& p) {
    camera.x = p.eye_pos[0];
    camera.y = p.eye_pos[1] + eye_height(p);
    camera.z = p.eye_pos[2];
}

int local_id() { return gamestate.local_player_id; }

bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// Float to a cell index without overflow: positions this far out are nonsense
// and only need to stay far out.
int64_t cell_of(float v) {
    // The end of a ray can overflow to infinity, and casting that to int64_t is undefined, so it
    // is clamped first. The limit also keeps the sum of three cell differences in grid_walk far
    // from overflow. NaN passes through clamp, so callers must reject it beforehand.
    double f = std::floor(static_cast<double>(v));
    return static_cast<int64_t>(std::clamp(f, -1e12, 1e12));
}

bool world_solid(int64_t x, int64_t y, int64_t z) {
    if (y > 63) return false; // above the top layer
    // The map frame has depth growing downwards as its third axis: world y 0 is depth 63 and world
    // y 63 is depth 0. The test above keeps the depth from going negative.
    return map_is_solid(static_cast<int>(x), static_cast<int>(z), static_cast<int>(63 - y));
}

// There is no upper limit on y, so a ray may start above the map and come down into it.
bool outside_walk(int64_t x, int64_t y, int64_t z) { return x < 0 || x > 511 || z < 0 || z > 511 || y < 0; }

// Looks from eye to center; a degenerate pair (the orbit camera inside its
// target, a zero facing) looks along the camera direction instead.
void look_at(const float eye[3], const float center[3], mat4 view) {
    vec3 e = {eye[0], eye[1], eye[2]};
    vec3 c = {center[0], center[1], center[2]};
    vec3 up = {0.0f, 1.0f, 0.0f};
    float dx = c[0] - e[0], dy = c[1] - e[1], dz = c[2] - e[2];
    float len = sqrtf(dx * dx + dy * dy + dz * dz);
    float horizontal = sqrtf(dx * dx + dz * dz);
    // A view parallel to the up vector leaves glm_lookat without a sideways axis. The negated
    // comparisons are also true for NaN. The fallback works because the pitch limits keep the
    // camera direction slightly off the vertical.
    if (!(len > 1e-6f) || !(horizontal > 1e-6f * len)) {
        float d[3];
        camera_direction(camera.pitch, camera.yaw, d);
        c[0] = e[0] + d[0];
        c[1] = e[1] + d[1];
        c[2] = e[2] + d[2];
    }
    glm_lookat(e, c, up, view);
}

// Looks from the camera position along v (normalised; a zero v is the camera direction).
void look_along(const float* v, mat4 view) {
    float eye[3] = {camera.x, camera.y, camera.z};
    float len = length3(v);
    float center[3];
    // A zero v makes center equal to eye, which look_at detects and replaces with the camera
    // direction.
    for (int i = 0; i < 3; i++) center[i] = eye[i] + (len > 0 ? v[i] / len : 0.0f);
    look_at(eye, center, view);
}

void look_forward(mat4 view) {
    float d[3];
    camera_direction(camera.pitch, camera.yaw, d);
    look_along(d, view);
}

void step_overview() {
    camera.x = OVERVIEW_POS[0];
    camera.y = OVERVIEW_POS[1];
    camera.z = OVERVIEW_POS[2];
    set3(camera_listener_velocity, 0, 0, 0);
}

// The fly velocity is a displacement per step. Held keys replace it, and without keys or with the
// chat open the old one carries on and decays, so the camera glides to a stop.
void step_spectator(float dt) {
    float* v = camera_fly_velocity;
    if (chat_input_mode == CHAT_INPUT_CLOSED) {
        float d[3];
        camera_direction(camera.pitch, camera.yaw, d);
        float w[3] = {0, 0, 0};
        if (key_state[ACTION_FORWARD]) {
            copy3(w, d);
        } else if (key_state[ACTION_BACKWARD]) {
            set3(w, -d[0], -d[1], -d[2]);
        }
        // Sideways movement uses the yaw alone, so it stays level however steep the view is. At
        // yaw 0 the view is along +z and left is +x.
        if (key_state[ACTION_LEFT]) {
            w[0] += sinf(camera.yaw + 1.57f);
            w[2] += cosf(camera.yaw + 1.57f);
        } else if (key_state[ACTION_RIGHT]) {
            w[0] += sinf(camera.yaw - 1.57f);
            w[2] += cosf(camera.yaw - 1.57f);
        }
        if (key_state[ACTION_JUMP])
            w[1] += 1.0f;
        else if (key_state[ACTION_CROUCH])
            w[1] -= 1.0f;
        float len = length3(w);
        // Normalising keeps diagonal flight at the same speed as straight flight. When the keys
        // cancel out or none is held, len is 0 and the previous displacement stays.
        if (len > 0)
            for (int i = 0; i < 3; i++) v[i] = w[i] / len * FLY_SPEED * dt;
    }
    // Slow components die away; a displacement of a block or more per step does not.
    float decay = powf(FLY_DECAY, dt);
    // The decay also acts on a displacement set in this same step: at dt = 1/60 the keys give
    // 0.533 and about 0.483 is left. A component set by the keys reaches a whole block only when
    // dt is at least 1/32 s.
    for (int i = 0; i < 3; i++)
        if (static_cast<int>(v[i]) == 0) v[i] *= decay;

    // Axis by axis, so that flying into a wall keeps sliding along it.
    float x = camera.x, y = camera.y, z = camera.z;
    // Each test includes the components already accepted, so the order matters: a blocked x is
    // zeroed before y is tried, and the final position is one that was tested. Height has a lower
    // limit but no upper one.
    if (x + v[0] < 0 || x + v[0] > 512 || cube_collides(x + v[0], y, z, 0.8f)) v[0] = 0;
    if (y + v[1] < 0 || cube_collides(x + v[0], y + v[1], z, 0.8f)) v[1] = 0;
    if (z + v[2] < 0 || z + v[2] > 512 || cube_collides(x + v[0], y + v[1], z + v[2], 0.8f)) v[2] = 0;

    if (camera_follow) {
        // The current target is checked first and kept while it is valid; otherwise the next valid
        // id takes over. A dead target can still be valid, in which case the camera flies freely
        // until that player is alive again.
        camera_follow_id = camera_follow_search(camera_follow_id, 1, true);
        const Player& target = players[camera_follow_id];
        if (target.connected && target.alive) {
            camera_to_eye(target);
            copy3(camera_listener_velocity, target.velocity);
            return;
        }
    }
    camera.x += v[0];
    camera.y += v[1];
    camera.z += v[2];
    copy3(camera_listener_velocity, v);
}

// The orbit distance the third-person camera wants around target along d:
// 5 when free, up to the first obstacle behind, or in front of the target
// (negative) when it stands against a wall.
float orbit_distance(const Player& target, const float d[3]) {
    // step_follow and camera_view raise a dead target by the same one block. The three must agree,
    // or the camera would look past the point it orbits.
    float lift = target.alive ? 0.0f : 1.0f;
    const float* p = target.pos;
    for (int i = 0; i < 100; i++) {
        float t = i * 0.05f;
        if (!cube_collides(p[0] - t * d[0], p[1] - t * d[1] + lift, p[2] - t * d[2], 0.4f)) continue;
        // Stops 0.1 short of the first blocked sample: blocked at t = 2.0 gives a distance of 1.9.
        // Samples are 0.05 apart, and the subtraction is held at 0 for the nearest ones.
        if (i > 0) return std::max(t - 0.1f, 0.0f);
        // Reached only when the cube at the target itself is blocked. The search then goes
        // forwards to the first free place; free at u = 0.6 gives about -0.5, which puts the
        // camera in front of the target.
        for (int j = 0; j < 100; j++) {
            float u = j * 0.05f;
            if (!cube_collides(p[0] + u * d[0], p[1] + u * d[1] + lift, p[2] + u * d[2], 0.4f))
                return -std::max(u - 0.1f, 0.0f);
        }
        return -ORBIT_DISTANCE;
    }
    return ORBIT_DISTANCE;
}

void step_follow(float dt) {
    camera_follow_id = camera_follow_search(camera_follow_id, 1, true);
    const Player& target = players[camera_follow_id];
    float d[3];
    camera_direction(camera.pitch, camera.yaw, d);
    float r = orbit_distance(target, d);
    // Moving out is gradual, 0 to 5 blocks in 0.625 s, but moving in is immediate, so an obstacle
    // never leaves the camera behind it while it zooms.
    if (camera_follow_distance <= r)
        camera_follow_distance = std::min(camera_follow_distance + ORBIT_ZOOM_SPEED * dt, r);
    else
        camera_follow_distance = r;
    float lift = target.alive ? 0.0f : 1.0f;
    camera.x = target.pos[0] - camera_follow_distance * d[0];
    camera.y = target.pos[1] - camera_follow_distance * d[1] + lift;
    camera.z = target.pos[2] - camera_follow_distance * d[2];
    copy3(camera_listener_velocity, target.velocity);
    // Done last, so the orbit distance stays up to date while looking through the target's eyes,
    // and leaving that view continues from it. A dead target keeps the orbit view.
    if (camera_follow && target.alive) camera_to_eye(target);
}

void step_death(float dt) {
    float* v = camera_death_velocity;
    float nx = camera.x + v[0] * dt, ny = camera.y + (v[1] - GRAVITY * dt) * dt, nz = camera.z + v[2] * dt;
    // On contact the camera stays where it is and only the velocity changes: (4, -6, 0) becomes
    // (2, 3, 0). Gravity is left out of this step, so repeated contacts halve the speed each time
    // until it drops below 0.05 and the orbit takes over.
    if (cube_collides(nx, ny, nz, 0.8f)) {
        set3(v, 0.5f * v[0], -0.5f * v[1], 0.5f * v[2]);
        if (length3(v) < 0.05f) camera.mode = CAMERA_FOLLOW;
        return;
    }
    // Velocity is updated before position, which lands the camera exactly on the point tested
    // above.
    v[1] -= GRAVITY * dt;
    camera.x += v[0] * dt;
    camera.y += v[1] * dt;
    camera.z += v[2] * dt;
}

void set_follow_id(int id) {
    camera_follow_id = id;
    // Starting from 0 makes the orbit zoom out from the new target instead of keeping the old
    // target's distance.
    camera_follow_distance = 0;
}

} // namespace

void camera_reset() {
    camera = Camera{1.79f, 2.04f, 256.0f, 60.0f, 256.0f, CAMERA_SPECTATOR};
    camera_follow = 0;
    camera_follow_id = 0;
    camera_follow_distance = 0;
    set3(camera_fly_velocity, 0, 0, 0);
    set3(camera_death_velocity, 0, 0, 0);
    set3(camera_listener_velocity, 0, 0, 0);
}

void camera_direction(float pitch, float yaw, float out[3]) {
    out[0] = sinf(yaw) * sinf(pitch);
    out[1] = cosf(pitch);
    out[2] = cosf(yaw) * sinf(pitch);
}

void camera_look(float dx, float dy) {
    const Player& local = players[local_id()];
    float s = 1.0f;
    if (camera.mode == CAMERA_FIRST_PERSON && local.held_tool == TOOL_GUN && (local.input_buttons & BUTTON_SECONDARY))
        s = 0.5f;
    // At sensitivity 5 one pixel turns the view by 0.002 radians, so 100 pixels turn it by 0.2.
    float k = settings.mouse_sensitivity / 5.0f * 0.002f;
    camera.yaw -= s * dx * k;
    camera.pitch += s * (settings.inverty ? -dy : dy) * k;
    // Must come before the clamp and the wrap: NaN fails every comparison and would pass through
    // both.
    if (!std::isfinite(camera.yaw)) camera.yaw = 0;
    if (!std::isfinite(camera.pitch)) camera.pitch = SPAWN_PITCH;
    camera.pitch = std::clamp(camera.pitch, CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
    // One turn is added or removed, which covers any movement of less than a full turn, about 3100
    // pixels at sensitivity 5.
    if (camera.yaw > CAMERA_YAW_TURN) camera.yaw -= CAMERA_YAW_TURN;
    if (camera.yaw < 0) camera.yaw += CAMERA_YAW_TURN;
}

void camera_step(float dt) {
    switch (camera.mode) {
    case CAMERA_OVERVIEW: step_overview(); break;
    case CAMERA_FIRST_PERSON: player_local_step(dt); break; // it puts the camera at the moved eye
    case CAMERA_SPECTATOR: step_spectator(dt); break;
    case CAMERA_FOLLOW: step_follow(dt); break;
    case CAMERA_DEATH: step_death(dt); break;
    default: break;
    }
}

void camera_view(mat4 view) {
    glm_mat4_identity(view);
    switch (camera.mode) {
    case CAMERA_OVERVIEW: {
        // Straight down on the map, north (-z) at the top of the screen.
        vec3 axis = {1.0f, 0.0f, 0.0f}, offset = {-camera.x, -camera.y, -camera.z};
        // Both calls multiply on the right, so a point is first moved relative to the camera and
        // then rotated. Swapping them would shift along the rotated axes.
        glm_rotate(view, 90.0f / 180.0f * static_cast<float>(M_PI), axis);
        glm_translate(view, offset);
        break;
    }
    case CAMERA_SPECTATOR: {
        const Player& target = players[camera_follow_id];
        // The same condition under which step_spectator puts the camera at the target's eye;
        // position and direction must switch together.
        if (camera_follow && target.connected && target.alive)
            look_along(target.orientation_smooth, view);
        else
            look_forward(view);
        break;
    }
    case CAMERA_FOLLOW: {
        const Player& target = players[camera_follow_id];
        if (camera_follow && target.alive) {
            look_along(target.orientation_smooth, view);
        } else {
            float eye[3] = {camera.x, camera.y, camera.z};
            float center[3] = {target.pos[0], target.pos[1] + (target.alive ? 0.0f : 1.0f), target.pos[2]};
            look_at(eye, center, view);
        }
        break;
    }
    // The view keeps the player's stored orientation, so mouse movement does not turn it. The
    // camera angles serve only when that orientation is zero or vertical.
    case CAMERA_DEATH: look_along(players[local_id()].orientation, view); break;
    case CAMERA_FIRST_PERSON:
    default: look_forward(view); break;
    }
}

void camera_local_spawn(int team, float x, float y, float z) {
    camera.pitch = SPAWN_PITCH;
    if (team == TEAM_SPECTATOR) {
        camera.mode = CAMERA_SPECTATOR;
        camera.x = x;
        camera.y = y;
        camera.z = z;
        camera.yaw = YAW_OTHERS;
    } else {
        // The spawn point is not used here, because in this mode player_local_step places the
        // camera.
        camera.mode = CAMERA_FIRST_PERSON;
        camera.yaw = team == 0 ? YAW_TEAM_0 : YAW_OTHERS;
    }
}

void camera_local_death(const float* killer_pos) {
    float u[3] = {camera.x, camera.y, camera.z};
    if (killer_pos)
        for (int i = 0; i < 3; i++) u[i] -= killer_pos[i];
    // Only the direction counts, the speed is always 3. With the camera at (10, 5, 0) and the
    // killer at (7, 1, 0), u is (3, 4, 0) and the velocity (1.8, 2.4, 0).
    float len = length3(u);
    // A killer standing exactly at the camera gives no direction: just fall.
    for (int i = 0; i < 3; i++) camera_death_velocity[i] = len > 0 && std::isfinite(len) ? 3.0f * u[i] / len : 0.0f;
    camera.mode = CAMERA_DEATH;
    // When the bouncing ends, step_death switches to the follow mode, which then orbits the local
    // player's own body.
    camera_follow_id = local_id();
    camera_follow_distance = 0;
}

void camera_select_mode(int mode) {
    // Other values are ignored. The death mode is refused as well, since it needs the starting
    // velocity that camera_local_death works out.
    if (mode >= CAMERA_OVERVIEW && mode <= CAMERA_FOLLOW) camera.mode = mode;
}

void camera_toggle_follow() {
    if (camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_FOLLOW) camera_follow = !camera_follow;
}

// Dead players and the local player pass this test, so callers that need a living target check
// alive themselves.
bool camera_follow_valid(int id) {
    if (id < 0 || id >= PLAYERS_MAX) return false;
    const Player& p = players[id];
    if (!p.connected) return false;
    uint8_t local_team = players[local_id()].team;
    if (local_team == TEAM_SPECTATOR) return p.team != TEAM_SPECTATOR;
    return p.team == local_team;
}

int camera_follow_search(int start, int step, bool check_start) {
    // The second modulo brings negative starts into range: -1 becomes 255.
    int id = ((start % PLAYERS_MAX) + PLAYERS_MAX) % PLAYERS_MAX;
    for (int i = 0; i < FOLLOW_SEARCH_STEPS; i++) {
        if (check_start && camera_follow_valid(id)) return id;
        // Only the first visit to start is skipped. After a full round it counts again, so a sole
        // valid player is found even when the search begins at it.
        check_start = true;
        id = (id + step + PLAYERS_MAX) % PLAYERS_MAX;
    }
    return id;
}

bool camera_follow_click(int button) {
    if (camera.mode != CAMERA_SPECTATOR && camera.mode != CAMERA_FOLLOW) return false;
    if (button == 0 || button == 2) {
        set_follow_id(camera_follow_search(camera_follow_id, button == 0 ? -1 : 1, false));
        // In spectator mode choosing a player also enters that player's eyes; in follow mode the
        // current view is kept.
        if (camera.mode == CAMERA_SPECTATOR) camera_follow = 1;
        return true;
    }
    if (button == 1 && camera.mode == CAMERA_FOLLOW) {
        int best = -1;
        float best_d2 = FLT_MAX;
        for (int id = 0; id < PLAYERS_MAX; id++) {
            const Player& p = players[id];
            // Distance is measured from the camera, not from the followed player. The current
            // target is left out so that the click changes something, and unlike the search this
            // skips the dead.
            if (id == camera_follow_id || !p.alive || !camera_follow_valid(id)) continue;
            float dx = p.pos[0] - camera.x, dy = p.pos[1] - camera.y, dz = p.pos[2] - camera.z;
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < best_d2) {
                best_d2 = d2;
                best = id;
            }
        }
        if (best >= 0) set_follow_id(best);
        // The press counts as used even when nobody else could be chosen.
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- ray casts

bool grid_walk(int mode, float sx, float sy, float sz, float vx, float vy, float vz, BlockPick* out) {
    if (!finite3(sx, sy, sz) || !finite3(vx, vy, vz)) return false;
    const float s[3] = {sx, sy, sz};
    const float e[3] = {sx + GRID_WALK_LENGTH * vx, sy + GRID_WALK_LENGTH * vy, sz + GRID_WALK_LENGTH * vz};
    int64_t c[3], c1[3], k[3];
    float dist[3];
    for (int i = 0; i < 3; i++) {
        c[i] = cell_of(s[i]);
        c1[i] = cell_of(e[i]);
        k[i] = (c1[i] > c[i]) - (c1[i] < c[i]);
        dist[i] = e[i] - s[i];
        // A zero length would zero the weights of the other two axes. Using 1 is harmless, because
        // this axis has k = 0 and is never chosen.
        if (dist[i] == 0) dist[i] = 1;
    }
    // a[i] / (D.x D.y D.z) is the ray parameter of the next boundary on axis i.
    const float w[3] = {dist[1] * dist[2], dist[0] * dist[2], dist[0] * dist[1]};
    float a[3];
    // Comparing these values orders the crossings without a division. With lengths (8, 4, 1) and
    // each boundary 0.5 away, w is (4, 8, 32) and a is (2, 4, 16), so x comes first. Going down an
    // axis, the boundary is the cell's lower face and the distance is negative, hence the
    // magnitudes below.
    for (int i = 0; i < 3; i++) a[i] = (static_cast<float>(c[i]) + (c[i] < c1[i] ? 1 : 0) - s[i]) * w[i];

    if (outside_walk(c[0], c[1], c[2])) return false;
    // A walk from c to c1 visits one cell per boundary crossed. A direction from
    // the network may be huge, and far from the map float steps stop adding up,
    // so the count bounds the walk: a longer one would only cross empty sky.
    const int64_t crossings = std::abs(c1[0] - c[0]) + std::abs(c1[1] - c[1]) + std::abs(c1[2] - c[2]);
    if (crossings > GRID_WALK_MAX_CELLS) return false;
    int64_t prev[3] = {c[0], c[1], c[2]};
    // The bound is inclusive because the start cell is examined too.
    for (int64_t step = 0; step <= crossings; step++) {
        bool solid = (mode == GRID_WALK_PLACEMENT || mode == GRID_WALK_FIRST_SOLID) && world_solid(c[0], c[1], c[2]);
        // Needs a step from air into a solid cell. At the start prev equals c, so a walk that
        // begins inside a block passes through it and reports the next surface it meets from air.
        if (mode == GRID_WALK_PLACEMENT && solid && !world_solid(prev[0], prev[1], prev[2])) {
            *out = BlockPick{static_cast<int32_t>(prev[0]), static_cast<int32_t>(prev[1]), static_cast<int32_t>(prev[2]),
                             static_cast<int32_t>(c[0]),    static_cast<int32_t>(c[1]),    static_cast<int32_t>(c[2])};
            return true;
        }
        // A walk that begins inside a solid cell returns that cell at once, with prev equal to it.
        if (mode == GRID_WALK_FIRST_SOLID && solid) {
            *out = BlockPick{static_cast<int32_t>(c[0]),    static_cast<int32_t>(c[1]),    static_cast<int32_t>(c[2]),
                             static_cast<int32_t>(prev[0]), static_cast<int32_t>(prev[1]), static_cast<int32_t>(prev[2])};
            return true;
        }
        if (c[0] == c1[0] && c[1] == c1[1] && c[2] == c1[2]) return false;

        // The exact magnitudes: truncating them to integers loses the order of
        // the crossings when one direction component is tiny (the weights then
        // shrink to a few units per cell) and sends the walk off the ray.
        float ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
        int axis;
        // Axes that do not move are left out, and ties go to the later axis. One axis moves per
        // step, so prev and c always share a face, even when the ray passes through an edge.
        if (k[0] && (!k[1] || ax < ay) && (!k[2] || ax < az))
            axis = 0;
        else if (k[1] && (!k[2] || ay < az))
            axis = 1;
        else
            axis = 2;
        if (!k[axis]) return false; // no axis moves: the start is the end cell
        for (int i = 0; i < 3; i++) prev[i] = c[i];
        c[axis] += k[axis];
        a[axis] += w[axis] * static_cast<float>(k[axis]);

        if (outside_walk(c[0], c[1], c[2])) return false;
        // Nothing is solid above the top layer, and a rising walk never comes back.
        if (c[1] > 63 && k[1] >= 0) return false;
    }
    return false;
}

bool block_pick(BlockPick* out) {
    float d[3];
    camera_direction(camera.pitch, camera.yaw, d);
    // The direction has unit length, so this reaches 128 blocks; no shorter range is applied here.
    return grid_walk(GRID_WALK_PLACEMENT, camera.x, camera.y, camera.z, d[0], d[1], d[2], out);
}

namespace {

// Entry parameter of the ray s + t v into the unit cube at cell, or a negative
// value when it misses. A ray starting inside gives 0.
float ray_cube(const float s[3], const float v[3], const int32_t cell[3]) {
    float tmin = -FLT_MAX, tmax = FLT_MAX;
    for (int i = 0; i < 3; i++) {
        float lo = static_cast<float>(cell[i]), hi = lo + 1.0f;
        if (v[i] == 0) {
            if (s[i] < lo || s[i] > hi) return -1;
            continue;
        }
        float t1 = (hi - s[i]) / v[i], t2 = (lo - s[i]) / v[i];
        // Keeps the latest entry and the earliest exit over the three axes; min and max make it
        // work for either sign of v. From x = 0.5 with v = 1, cell 3 is entered at 2.5 and left at
        // 3.5.
        tmin = std::max(tmin, std::min(t1, t2));
        tmax = std::min(tmax, std::max(t1, t2));
    }
    float t = std::max(tmin, 0.0f);
    // A cube behind the start has a negative tmax and fails this test, as does a ray that only
    // touches an edge.
    return t < tmax ? t : -1;
}

// The part a body test reports as hit nearest, in the order arms, legs, torso, head.
bool nearest_part(const BodyHits& hits, uint8_t* part, float* distance) {
    static constexpr uint8_t PART_OF_BOX[BODY_BOX_COUNT] = {BODY_ARMS, BODY_LEGS, BODY_LEGS, BODY_TORSO, BODY_HEAD};
    bool any = false;
    for (int box = 0; box < BODY_BOX_COUNT; box++) {
        if (!hits.hit[box]) continue;
        // The distance is read only after a first hit has set it. On a tie the earlier box wins.
        if (!any || hits.distance[box] < *distance) {
            *distance = hits.distance[box];
            *part = PART_OF_BOX[box];
            any = true;
        }
    }
    return any;
}

} // namespace

void camera_hit(CameraHit* out, int ignore, float sx, float sy, float sz, float vx, float vy, float vz, float range) {
    *out = CameraHit{};
    out->type = CAMERA_HIT_NONE;
    // Lets any body hit win when no block was found.
    out->distance = FLT_MAX;
    const float s[3] = {sx, sy, sz};
    const float v[3] = {vx, vy, vz};

    BlockPick b;
    if (grid_walk(GRID_WALK_FIRST_SOLID, sx, sy, sz, vx, vy, vz, &b)) {
        float dx = b.x - sx, dy = b.y - sy, dz = b.z - sz;
        // The range is measured to the cell's lowest corner, not to where the ray enters. From x =
        // 5.5 towards cell 3 it counts 2.5, though the near face is 1.5 away.
        if (range * range >= dx * dx + dy * dy + dz * dz) {
            const int32_t cell[3] = {b.x, b.y, b.z};
            float t = ray_cube(s, v, cell);
            if (t >= 0) {
                out->type = CAMERA_HIT_BLOCK;
                // t counts lengths of v; multiplying by its length gives blocks, so v need not be
                // normalised.
                out->distance = length3(v) * t;
                out->x = static_cast<float>(b.x);
                out->y = static_cast<float>(b.y);
                out->z = static_cast<float>(b.z);
                out->prev_x = b.prev_x;
                out->prev_y = b.prev_y;
                out->prev_z = b.prev_z;
            }
        }
    }

    if (!camera_body_test || !finite3(sx, sy, sz) || !finite3(vx, vy, vz)) return;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!p.connected || !p.alive || id == ignore || p.team == TEAM_SPECTATOR) continue;
        float dx = p.pos[0] - sx, dz = p.pos[2] - sz;
        // Players are limited by horizontal distance alone; a difference in height does not count
        // against the range.
        if (!(dx * dx + dz * dz < range * range)) continue;
        BodyHits hits = {};
        camera_body_test(id, s, v, &hits);
        uint8_t part = 0;
        float distance = 0;
        // A body counts only when it is nearer than the best hit so far, so a block in front
        // covers it. The prev fields keep the block's values after a player replaces it, so read
        // type first.
        if (nearest_part(hits, &part, &distance) && distance < out->distance) {
            out->type = CAMERA_HIT_PLAYER;
            out->distance = distance;
            out->x = p.pos[0];
            out->y = p.pos[1];
            out->z = p.pos[2];
            out->player_id = static_cast<uint8_t>(id);
            out->body_part = part;
        }
    }
}

void camera_hit_player(CameraHit* out, int id, float range) {
    // The mask keeps the index within 0 to 255, so -1 means player 255.
    const Player& p = players[id & 0xFF];
    float d[3];
    if ((id & 0xFF) == local_id())
        camera_direction(camera.pitch, camera.yaw, d);
    else
        copy3(d, p.orientation);
    camera_hit(out, id & 0xFF, p.eye_pos[0], p.eye_pos[1] + eye_height(p), p.eye_pos[2], d[0], d[1], d[2], range);
}

int box_in_frustum(float x, float y, float z, float w, float h) {
    const float xs[2] = {x - w, x + w}, ys[2] = {y - w, y + h}, zs[2] = {z - w, z + w};
    int containing = 0;
    for (const float* plane : frustum_planes) {
        int inside = 0;
        for (float cx : xs)
            for (float cy : ys)
                for (float cz : zs) inside += plane[0] * cx + plane[1] * cy + plane[2] * cz + plane[3] > 0;
        // All eight corners behind one plane prove the box is outside. A box near a frustum corner
        // can be out of view without meeting this and then gives 1, so 1 means possibly visible.
        if (inside == 0) return 0;
        if (inside == 8) containing++;
    }
    return containing == 6 ? 2 : 1;
}
