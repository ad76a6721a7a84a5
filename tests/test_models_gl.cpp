// Players drawn from the generated models with a real GL context, on a
// private virtual display (Xvfb, started here): a remote player standing in
// front of the camera lands inside the screen box its position projects to,
// in its team's colour, in cube and in point mode; the first-person view
// model shows at the bottom right.
#include "base/assets.h"
#include "base/config.h"
#include "base/tesselator.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "render/chunk.h"
#include "render/glmesh.h"
#include "render/kv6.h"
#include "render/matrix.h"
#include "render/player_render.h"
#include "render/texture.h"
#include "render/world.h"
#include "test_display.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;
constexpr float PI = 3.14159265f;

TestWindow window;
float fake_now = 50.0f;
float fake_clock() {
    return fake_now;
}

class GlEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        window = test_window_open("640x480x24", WIDTH, HEIGHT, "test_models_gl");
        test_window_world_state();
        gl_mesh_detect_buffers();
        texture_init_generated();
        chunk_init_state();
        particles_init();
        grenade_init();
        for (int i = 0; i < KV6_MODEL_COUNT; i++)
            kv6_load(&kv6_models[i], (std::string(TARNWICK_RUN_DIR) + "/" + MODEL_ASSETS[i].path).c_str(),
                     MODEL_ASSETS[i].scale);
        kv6_models[KV6_BLOCK].tint_with_block = 1;
    }
    void TearDown() override { test_window_close(&window); }
};
const auto* environment = testing::AddGlobalTestEnvironment(new GlEnvironment);

using Image = std::vector<uint8_t>; // RGB rows, bottom row first

Image frame() {
    world_pass();
    glFinish();
    Image pixels(WIDTH * HEIGHT * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

struct Box {
    int x0 = WIDTH, y0 = HEIGHT, x1 = -1, y1 = -1;
    void add(int x, int y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

class ModelsGl : public testing::Test {
  protected:
    void SetUp() override {
        settings_defaults(&settings);
        settings.xres = WIDTH;
        settings.yres = HEIGHT;
        gamestate_reset();
        gamestate_clock = fake_clock;
        gamestate.team_color[0][0] = 255; // team 0 red, team 1 green
        gamestate.team_color[1][1] = 255;
        player_reset_all();
        camera_reset();
        map_init(); // flat: the bottom layer only, its top at y = 1
        kv6_release_all();
        // First person from (100.5, 3.2, 100.5) along +x, level.
        camera.mode = CAMERA_FIRST_PERSON;
        camera.x = 100.5f, camera.y = 3.2f, camera.z = 100.5f;
        camera.yaw = PI / 2;
        camera.pitch = PI / 2;
        gamestate.local_player_id = 0;
        players_draw_local = false;
    }

    // A player whose feet stand on the floor at (x, 1, z), facing -x (the camera).
    static Player& stand(int id, uint8_t team, float x, float z) {
        const float pos[3] = {x, 2.25f, z};
        player_create(static_cast<uint8_t>(id), "them", team, WEAPON_RIFLE, pos);
        Player& p = players[id];
        for (int i = 0; i < 3; i++) p.eye_pos[i] = pos[i];
        p.orientation[0] = p.orientation_smooth[0] = -1;
        p.walk_phase_time = fake_now;
        return p;
    }

    // The screen box of a world box, from the matrices the last pass used.
    static Box project(const float lo[3], const float hi[3]) {
        mat4 pv;
        glm_mat4_mul(matrix_projection, matrix_view, pv);
        Box box;
        for (int c = 0; c < 8; c++) {
            vec4 p = {c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2], 1}, q;
            glm_mat4_mulv(pv, p, q);
            box.add(static_cast<int>((q[0] / q[3] + 1) / 2 * WIDTH),
                    static_cast<int>((q[1] / q[3] + 1) / 2 * HEIGHT));
        }
        box.x0 -= 2, box.y0 -= 2, box.x1 += 2, box.y1 += 2;
        return box;
    }

    static bool differs(const Image& a, const Image& b, int i) {
        for (int k = 0; k < 3; k++)
            if (std::abs(a[i * 3 + k] - b[i * 3 + k]) > 2) return true;
        return false;
    }

    // The frame drawn from buffers and from display lists (models made anew
    // for each): the pixels that differ between them, and those the buffers'
    // frame draws over the background.
    struct BuffersAgainstLists {
        int differing = 0, drawn = 0;
    };
    static BuffersAgainstLists buffers_against_lists() {
        Image pictures[2];
        for (int lists = 0; lists < 2; lists++) {
            kv6_release_all();
            settings.force_displaylist = lists;
            pictures[lists] = frame();
        }
        kv6_release_all();
        settings.force_displaylist = 0;
        BuffersAgainstLists result;
        const Image background = Image(pictures[0].size(), 0);
        for (int i = 0; i < WIDTH * HEIGHT; i++) {
            result.differing += differs(pictures[0], pictures[1], i);
            result.drawn += differs(background, pictures[0], i);
        }
        return result;
    }
};

TEST_F(ModelsGl, RemotePlayerInItsScreenBoxInTeamColourInBothModes) {
    for (int points = 0; points < 2; points++) {
        SCOPED_TRACE(points ? "point mode" : "cube mode");
        settings.voxlap_models = points;
        kv6_release_all();
        player_reset_all();
        Image empty = frame();
        Player& p = stand(1, 0, 106.5f, 100.5f);
        Image with = frame();
        EXPECT_TRUE(kv6_models[KV6_PLAYER_TORSO].has_meshes);

        // The body: head top 0.6 over the base point, feet 2.1 under it; arms,
        // the gun and the swing stay within a block of the middle.
        const float lo[3] = {p.pos[0] - 1.2f, 1.0f, p.pos[2] - 1.0f};
        const float hi[3] = {p.pos[0] + 1.2f, p.pos[1] + 0.85f + 0.65f, p.pos[2] + 1.0f};
        Box box = project(lo, hi);
        ASSERT_GT(box.x1 - box.x0, 20);
        int inside = 0, outside = 0, red = 0;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++) {
                int i = y * WIDTH + x;
                if (!differs(empty, with, i)) continue;
                (box.contains(x, y) ? inside : outside)++;
                const uint8_t* c = &with[i * 3];
                if (c[0] > 100 && c[1] * 3 < c[0] && c[2] * 3 < c[0]) red++;
            }
        EXPECT_GT(inside, 300);
        EXPECT_EQ(outside, 0);
        EXPECT_GT(red, 50); // the shirt and helmet in the team's red

        // The other team's colour: green, no red left.
        p.team = 1;
        Image green = frame();
        int greens = 0, reds = 0;
        for (int i = 0; i < WIDTH * HEIGHT; i++) {
            const uint8_t* c = &green[i * 3];
            greens += c[1] > 100 && c[0] * 3 < c[1] && c[2] * 3 < c[1];
            reds += c[0] > 100 && c[1] * 3 < c[0] && c[2] * 3 < c[0];
        }
        EXPECT_GT(greens, 50);
        EXPECT_EQ(reds, 0);
        EXPECT_NE(p.gun_pos[0], 0.0f); // the muzzle was placed while drawing
    }
}

TEST_F(ModelsGl, ViewModelAtTheBottomRight) {
    for (int points = 0; points < 2; points++) {
        SCOPED_TRACE(points ? "point mode" : "cube mode");
        settings.voxlap_models = points;
        kv6_release_all();
        Player& me = stand(0, 0, 100.5f, 100.5f);
        me.orientation[0] = me.orientation_smooth[0] = 1;
        me.eye_pos[1] = camera.y - 1.1f;
        local_player.view_eye_y = me.eye_pos[1];
        me.item_use_time = fake_now - 1; // risen into view
        players_draw_local = false;
        Image without = frame();
        players_draw_local = true;
        Image with = frame();
        int bottom_right = 0, elsewhere = 0;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++)
                if (differs(without, with, y * WIDTH + x))
                    (x >= WIDTH / 2 && y < HEIGHT / 2 ? bottom_right : elsewhere)++;
        EXPECT_GT(bottom_right, 200);
        EXPECT_GT(bottom_right, 4 * elsewhere);

        // Aiming puts the gun away in first person (arms are hidden by default).
        me.input_buttons = BUTTON_SECONDARY;
        Image aiming = frame();
        int left = 0;
        for (int i = 0; i < WIDTH * HEIGHT; i++) left += differs(without, aiming, i);
        EXPECT_EQ(left, 0);
        me.input_buttons = 0;
    }
}

// Display lists hold a model's faces by direction as buffers hold their
// runs: both leave out only what faces away, so the pictures are the same,
// from in front, from the side and from above, merged or not.
TEST_F(ModelsGl, DisplayListsAndBuffersDrawTheSamePlayer) {
    Player& p = stand(1, 1, 104.5f, 100.5f);
    p.held_tool = TOOL_BLOCK;
    p.block_color[0] = 200;
    const float facings[3][3] = {{-1, 0, 0}, {0, 0, 1}, {-0.6f, -0.8f, 0}};
    for (int greedy = 0; greedy < 2; greedy++)
        for (const auto& f : facings) {
            SCOPED_TRACE(testing::Message() << "greedy " << greedy << " facing " << f[0] << " " << f[1]);
            settings.greedy_meshing = greedy;
            for (int i = 0; i < 3; i++) p.orientation[i] = p.orientation_smooth[i] = f[i];
            // Display lists keep colours and normals their own way: a level or two apart.
            const BuffersAgainstLists c = buffers_against_lists();
            EXPECT_EQ(c.differing, 0);
            EXPECT_GT(c.drawn, 300);
        }
}

// Far away most of a player's faces reach no pixel centre and buffers leave
// them out; display lists draw them all. The pictures are the same.
TEST_F(ModelsGl, FarPlayersLoseNoPixelToTheFacesLeftOut) {
    for (int i = 0; i < 8; i++) {
        Player& p = stand(i + 1, i % 2, 115.5f + 6 * i, 100.5f + (i % 3 - 1) * 0.3f * (i + 2));
        p.orientation[0] = p.orientation_smooth[0] = std::cos(i * 0.9f);
        p.orientation[2] = p.orientation_smooth[2] = std::sin(i * 0.9f);
    }
    for (int greedy = 0; greedy < 2; greedy++) {
        SCOPED_TRACE(greedy ? "greedy" : "single faces");
        settings.greedy_meshing = greedy;
        const BuffersAgainstLists c = buffers_against_lists();
        EXPECT_EQ(c.differing, 0);
        EXPECT_GT(c.drawn, 200);
    }
}

// A model's faces drawn as triangles over shared corners, lit and flat
// shaded, give the quads' own picture to the pixel: the same split, each
// triangle in its own quad's colour, from every side.
TEST_F(ModelsGl, SharedCornersDrawTheQuadsOwnPicture) {
    for (int greedy = 0; greedy < 2; greedy++) {
        Tesselator own, team;
        tesselator_create(&own, 1);
        tesselator_create(&team, 1);
        kv6_build_cubes(&kv6_models[KV6_PLAYER_TORSO], greedy, &own, &team);
        kv6_join_faces(&own);
        const uint32_t vertices = 4 * own.quad_count;
        std::vector<int16_t> s(vertices);
        // A few of the faces are the team's.
        for (uint32_t v = 0; v < vertices; v++) s[v] = static_cast<int16_t>(v / 4 % 5 == 0);
        GlMesh quads, shared;
        gl_mesh_create_parts(&quads, 1, 1, 1);
        gl_mesh_upload_parts_textured(&quads, &vertices, own.colors, own.vertices, own.normals, s.data());
        gl_mesh_create_parts(&shared, 1, 1, 1);
        gl_mesh_upload_parts_shared(&shared, &vertices, own.colors, own.vertices, own.normals, s.data());
        EXPECT_NE(shared.index_buffer, 0u);
        EXPECT_LT(shared.stored_vertices, vertices * 3 / 5);

        matrix_identity(matrix_projection);
        matrix_perspective(PI / 3, float(WIDTH) / HEIGHT, 0.1f, 100, matrix_projection);
        matrix_upload_p();
        matrix_identity(matrix_view);
        const float light[4] = {0, -1, 1, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_NORMALIZE);
        glShadeModel(GL_FLAT);
        const float turns[4][4] = {{0, 0, 1, 0}, {90, 0, 1, 0}, {200, 0, 1, 0}, {60, 1, 0, 0.3f}};
        for (const auto& turn : turns) {
            SCOPED_TRACE(testing::Message() << (greedy ? "greedy" : "single") << " turned " << turn[0]);
            Image pictures[2];
            for (int k = 0; k < 2; k++) {
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                matrix_identity(matrix_model);
                matrix_translate(matrix_model, 0, 0, -2.5f);
                matrix_rotate(matrix_model, turn[0], turn[1], turn[2], turn[3]);
                matrix_scale_uniform(matrix_model, 0.1f);
                matrix_translate(matrix_model, -4, -5, -2);
                matrix_upload();
                gl_mesh_draw(k ? &shared : &quads, MESH_SHORT_QUADS);
                glFinish();
                pictures[k].resize(WIDTH * HEIGHT * 3);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pictures[k].data());
            }
            int differing = 0, drawn = 0;
            for (int i = 0; i < WIDTH * HEIGHT * 3; i++) differing += pictures[0][i] != pictures[1][i];
            for (int i = 0; i < WIDTH * HEIGHT * 3; i++) drawn += pictures[0][i] != 0;
            EXPECT_EQ(differing, 0);
            EXPECT_GT(drawn, 1000);
        }
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        gl_mesh_release(&quads);
        gl_mesh_release(&shared);
        tesselator_release(&own);
        tesselator_release(&team);
    }
}

// Drawn from shared corners, a player looks the same whatever shade model the
// caller left on (the team choice draws its soldiers outside the world pass,
// which chooses flat shading), and that shade model is left as it was.
TEST_F(ModelsGl, PlayersDrawFlatAndLeaveTheShadeModelAsItWas) {
    Player& p = stand(1, 0, 104.5f, 100.5f);
    frame(); // the pass's matrices
    Image pictures[2];
    for (int smooth = 0; smooth < 2; smooth++) {
        const GLenum model = smooth ? GL_SMOOTH : GL_FLAT;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glShadeModel(model);
        matrix_identity(matrix_model);
        player_render(&p, 1);
        glFinish();
        GLint after = 0;
        glGetIntegerv(GL_SHADE_MODEL, &after);
        EXPECT_EQ(after, static_cast<GLint>(model));
        pictures[smooth].resize(WIDTH * HEIGHT * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pictures[smooth].data());
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_NE(pictures[0], Image(pictures[0].size(), 0));
}

// Models drawn in one batch, which keeps the lighting and texture state from
// one draw to the next, give the pixels of the same draws made one by one,
// through every change of combiner (the team texture, the tint's constant
// colour) and team; after the batch that state is GL's default again.
TEST_F(ModelsGl, BatchedDrawsGiveTheSinglePicturesAndLeaveNoStateOn) {
    kv6_models[KV6_BLOCK].tint[0] = 0.8f, kv6_models[KV6_BLOCK].tint[1] = 0.3f;
    frame(); // the pass's matrices
    const struct {
        Kv6ModelId model;
        int color_index;
        float x, turn;
    } draws[] = {{KV6_PLAYER_TORSO, 0, -0.8f, 30},   {KV6_BLOCK, 1, -0.3f, 10}, {KV6_PLAYER_HEAD, 1, 0.2f, 200},
                 {KV6_PLAYER_ARMS, 255, 0.6f, 120}, {KV6_BLOCK, 0, 0.9f, 60},  {KV6_PLAYER_LEG, 0, 0.0f, 300}};
    for (int greedy = 0; greedy < 2; greedy++) {
        SCOPED_TRACE(greedy ? "greedy" : "single faces");
        settings.greedy_meshing = greedy;
        kv6_release_all();
        Image pictures[2];
        for (int batched = 0; batched < 2; batched++) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            if (batched) kv6_batch_begin();
            for (const auto& d : draws) {
                matrix_identity(matrix_model);
                matrix_translate(matrix_model, 103.5f, 2.6f, 100.5f + d.x);
                matrix_rotate(matrix_model, d.turn, 0, 1, 0);
                matrix_upload();
                kv6_render(&kv6_models[d.model], d.color_index);
            }
            if (batched) kv6_batch_end();
            glFinish();
            for (GLenum cap : {GL_LIGHTING, GL_LIGHT0, GL_COLOR_MATERIAL, GL_NORMALIZE, GL_TEXTURE_2D})
                EXPECT_FALSE(glIsEnabled(cap)) << "batched " << batched << ", capability " << cap;
            GLint mode = 0, texture = -1;
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
            EXPECT_EQ(mode, GL_MODULATE);
            EXPECT_EQ(texture, 0);
            pictures[batched].resize(WIDTH * HEIGHT * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pictures[batched].data());
        }
        EXPECT_EQ(pictures[0], pictures[1]);
        const Image background = frame();
        int drawn = 0;
        for (int i = 0; i < WIDTH * HEIGHT; i++) drawn += differs(background, pictures[0], i);
        EXPECT_GT(drawn, 500);
    }
}

// Particles, casings, tracers and grenades each land where they are, and
// nowhere else on the screen.
TEST_F(ModelsGl, EffectsDrawAtTheirPlaces) {
    struct Case {
        const char* what;
        std::function<void()> add;
        float centre[3];
        float half; // of the box the drawing must stay in
    };
    const float at[3] = {104.5f, 3.0f, 100.0f}, fly[3] = {0, 0, 1}, none[3] = {0, 0, 0};
    const Case cases[] = {
        {"particle",
         [&] {
             Particle p{};
             for (int i = 0; i < 3; i++) p.pos[i] = at[i];
             p.kind = PARTICLE_KIND_PARTICLE, p.size = 0.4f, p.created = fake_now, p.color = 0x0000FF;
             particle_add(&particles, PARTICLES_MAX, p);
         },
         {104.5f, 3.0f, 100.0f},
         0.3f},
        {"casing", [&] { casing_add(WEAPON_SHOTGUN, at, fly, fly); }, {104.5f, 3.0f, 100.0f}, 0.3f},
        {"tracer",
         [&] {
             Tracer t{};
             for (int i = 0; i < 3; i++) t.pos[i] = t.start[i] = at[i];
             t.velocity[2] = 1, t.weapon = WEAPON_RIFLE, t.created = fake_now;
             tracer_push(t);
         },
         {104.5f, 3.0f, 100.0f},
         1.2f},
        {"grenade",
         [&] {
             Grenade g{0, 3.0f, fake_now, {at[0], at[1], at[2]}, {none[0], none[1], none[2]}};
             locked_array_add(&grenades, g);
         },
         {104.5f, 3.5f, 100.0f},
         0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        particles_clear();
        grenades.count = 0;
        Image empty = frame();
        c.add();
        Image with = frame();
        const float lo[3] = {c.centre[0] - c.half, c.centre[1] - c.half, c.centre[2] - c.half};
        const float hi[3] = {c.centre[0] + c.half, c.centre[1] + c.half, c.centre[2] + c.half};
        Box box = project(lo, hi);
        int inside = 0, outside = 0;
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++)
                if (differs(empty, with, y * WIDTH + x)) (box.contains(x, y) ? inside : outside)++;
        EXPECT_GT(inside, 5);
        EXPECT_EQ(outside, 0);
    }
    particles_clear();
    grenades.count = 0;
}

} // namespace
