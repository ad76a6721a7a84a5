// The world pass and the 2D primitives with a real GL context, on a private
// virtual display (Xvfb, started here): what reaches the screen when a chunk
// has no mesh, while a map loads, from inside a block, across the map's edge,
// under the damage overlay, and the GL state the pass leaves behind; the
// pass's picture of a real map against every chunk drawn whole; which parts of
// a chunk can meet the frustum; textures and text drawn in 2D.
#include "base/config.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "render/chunk.h"
#include "render/font.h"
#include "render/glmesh.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "render/world.h"
#include "test_display.h"
#include "test_files.h"
#include "texture_readback.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WIDTH = 200, HEIGHT = 150;
constexpr float PI = 3.14159265f;
// The fog colour as bytes (gamestate's default, (0.5, 0.9098, 1.0)).
constexpr int SKY[3] = {128, 232, 255};

TestWindow window;

class GlEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        window = test_window_open("640x480x24", WIDTH, HEIGHT, "test_world_gl");
        test_window_world_state();
        gl_mesh_detect_buffers();
    }
    void TearDown() override { test_window_close(&window); }
};
const auto* environment = testing::AddGlobalTestEnvironment(new GlEnvironment);

struct Pixel {
    int r, g, b;
};

// GL coordinates: x from the left, y from the bottom.
Pixel read_pixel(int x, int y) {
    uint8_t p[4];
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

bool near(Pixel p, const int want[3], int tolerance) {
    return std::abs(p.r - want[0]) <= tolerance && std::abs(p.g - want[1]) <= tolerance &&
           std::abs(p.b - want[2]) <= tolerance;
}

// A block colour from its channels (red in the low byte).
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }
constexpr uint32_t BLUE = rgb(0x30, 0x50, 0xA0);
constexpr uint32_t GREY = rgb(0xA0, 0xA0, 0xA0);

bool is_sky(Pixel p) { return near(p, SKY, 3); }

std::string text(Pixel p) {
    return std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b);
}

// ------------------------------------------------------------------ world

class WorldGl : public testing::Test {
  protected:
    void SetUp() override {
        settings_defaults(&settings);
        settings.xres = WIDTH;
        settings.yres = HEIGHT;
        gamestate_reset();
        camera_reset();
        map_init(); // flat: the bottom layer only
        if (!fog_texture.texture_id) texture_init_generated();
        chunk_init_state();
    }

    // A wall of one colour across world x = x, y 1..top, z 240..272.
    static void wall(int x, uint32_t color, int top = 40) {
        for (int y = 1; y <= top; y++)
            for (int z = 240; z <= 272; z++) map_set(x, y, z, color);
    }

    // Meshes chunk (cx, cz) on this thread and uploads it.
    static void mesh(int cx, int cz) {
        ChunkMeshResult result;
        chunk_build(ChunkWorkItem{cx, cz, chunk_at(cx, cz), settings.greedy_meshing ? CHUNK_MESH_GREEDY : 0}, &result);
        queue_push(&chunk_result_queue, result);
        chunk_upload_results();
    }

    // The camera at (x, 20.5, 256) looking west, level.
    static void look_west(float x) {
        camera.mode = CAMERA_SPECTATOR;
        camera.x = x;
        camera.y = 20.5f;
        camera.z = 256.5f;
        camera.yaw = 3 * PI / 2;
        camera.pitch = PI / 2;
    }

    static void frame() {
        glClearColor(SKY[0] / 255.0f, SKY[1] / 255.0f, SKY[2] / 255.0f, 1);
        world_pass();
        glFinish();
    }

    static Pixel centre() { return read_pixel(WIDTH / 2, HEIGHT / 2); }
};

TEST_F(WorldGl, ChunkWithoutMeshIsNotDrawn) {
    wall(20, BLUE);
    look_west(40);
    frame();
    EXPECT_TRUE(is_sky(centre())) << text(centre());
    EXPECT_EQ(world_stats.chunks_drawn, 0);
    mesh(1, 16);
    frame();
    Pixel p = centre();
    EXPECT_FALSE(is_sky(p)) << text(p);
    EXPECT_LT(p.r, p.b); // the blue wall, lightly fogged
    EXPECT_EQ(world_stats.chunks_drawn, 1);
}

TEST_F(WorldGl, MapIsSeenAcrossItsWestEdge) {
    wall(500, BLUE); // chunk column 31, drawn again 512 blocks west
    mesh(31, 16);
    look_west(2);        // the copy stands 14 blocks ahead, at x = -12
    frame();
    Pixel p = centre();
    EXPECT_FALSE(is_sky(p)) << text(p);
    EXPECT_LT(p.r, p.b);
}

TEST_F(WorldGl, LoadingAndInsideABlockShowOnlyTheClearColour) {
    wall(20, BLUE);
    mesh(1, 16);
    mesh(2, 16);
    look_west(40);
    frame();
    ASSERT_FALSE(is_sky(centre()));

    gamestate.map_loading = true;
    frame();
    std::vector<uint8_t> pixels(WIDTH * HEIGHT * 4);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int i = 0; i < WIDTH * HEIGHT; i++)
        ASSERT_TRUE(near({pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]}, SKY, 1)) << "pixel " << i;
    float depth = 0;
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f); // cleared too
    gamestate.map_loading = false;

    camera.x = 20.5f; // inside the wall
    frame();
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int i = 0; i < WIDTH * HEIGHT; i++)
        ASSERT_TRUE(near({pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]}, SKY, 1)) << "pixel " << i;
}

TEST_F(WorldGl, DamagedBlocksAreDarkenedWithEitherMesher) {
    for (int greedy : {0, 1}) {
        SCOPED_TRACE(greedy ? "greedy" : "per block");
        settings.greedy_meshing = greedy;
        map_init();
        chunk_init_state();
        wall(20, GREY, 20); // the camera looks at its top row, in full sunlight
        mesh(1, 16);
        look_west(30);
        frame();
        Pixel whole = centre();
        block_damage_add(block_damage_key(20, 20, 256), 100, gamestate_clock());
        frame();
        Pixel damaged = centre();
        EXPECT_EQ(world_stats.draw_calls, world_stats.chunks_drawn + 1);
        // Black at alpha 191 over the face: about a quarter of its light is left.
        EXPECT_LT(damaged.r, whole.r / 2) << text(whole) << " -> " << text(damaged);
        EXPECT_LT(damaged.g, whole.g / 2) << text(whole) << " -> " << text(damaged);
        // The neighbouring block is untouched.
        camera.z = 257.5f;
        frame();
        Pixel neighbour = centre();
        EXPECT_NEAR(neighbour.r, whole.r, 3) << text(neighbour);
        // Digging the block drops its overlay.
        map_set(20, 20, 256, MAP_REMOVE);
        frame();
        EXPECT_EQ(block_damage_get(block_damage_key(20, 20, 256)), nullptr);
    }
}

TEST_F(WorldGl, BothFogsKeepNearColoursAndRestoreTheState) {
    wall(20, BLUE);
    mesh(1, 16);
    look_west(34); // 13 blocks from the face
    Pixel seen[2];
    for (int smooth : {0, 1}) {
        SCOPED_TRACE(smooth ? "smooth fog" : "fog texture");
        settings.smooth_fog = smooth;
        frame();
        seen[smooth] = centre();
        EXPECT_FALSE(is_sky(seen[smooth])) << text(seen[smooth]);
        EXPECT_FALSE(fog_texture_active);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_FOG));
        EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
        EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
        GLint shade = 0, unit = 0;
        glGetIntegerv(GL_SHADE_MODEL, &shade);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        EXPECT_EQ(shade, GL_FLAT);
        EXPECT_EQ(unit, GL_TEXTURE0);
        glActiveTexture(GL_TEXTURE1);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
        glActiveTexture(GL_TEXTURE0);
        EXPECT_EQ(matrix_stack_size(), 0);
    }
    // Both fade the near wall only a little toward the sky.
    EXPECT_NEAR(seen[0].r, seen[1].r, 20) << text(seen[0]) << " / " << text(seen[1]);
    EXPECT_NEAR(seen[0].b, seen[1].b, 20) << text(seen[0]) << " / " << text(seen[1]);
}

// The picture of every chunk in the distance circle drawn whole, under the
// default fog, with the pass's own projection and view left loaded.
std::vector<uint8_t> every_chunk_drawn_whole() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    matrix_identity(matrix_model);
    matrix_upload();
    world_fog_setup();
    glShadeModel(GL_FLAT);
    static ChunkCell cells[WORLD_MAX_CELLS];
    const int n = world_visible_cells(camera.x, camera.z, settings.render_distance,
                                      [](int cx, int cz) { return chunk_at(cx, cz)->max_height; }, cells,
                                      WORLD_MAX_CELLS);
    for (int i = 0; i < n; i++) {
        Chunk* chunk = chunk_at(cells[i].cx, cells[i].cz);
        matrix_push(matrix_model);
        matrix_translate(matrix_model, 512.0f * cells[i].ox, 0, 512.0f * cells[i].oz);
        matrix_upload();
        gl_mesh_draw(&chunk->mesh, MESH_SHORT_QUADS);
        matrix_pop(matrix_model);
    }
    world_fog_teardown();
    glFinish();
    std::vector<uint8_t> pixels(WIDTH * HEIGHT * 4);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The pass draws only what can face the eye within the frustum: on a real
// map its picture is the one of every chunk drawn whole, to the pixel.
TEST_F(WorldGl, RealMapLooksAsIfEveryChunkWereDrawnWhole) {
    const std::vector<uint8_t> data = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/map-c.vxl");
    if (data.empty()) GTEST_SKIP() << "no real map (map-c.vxl) beside the project";
    ASSERT_EQ(map_replace(data.data(), data.size()), 1);
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            ChunkMeshResult result;
            chunk_build(ChunkWorkItem{cx, cz, chunk_at(cx, cz), 0}, &result);
            queue_push(&chunk_result_queue, result);
        }
    chunk_upload_results();
    struct View {
        const char* what;
        float x, y, z, pitch, yaw;
    };
    const View views[] = {
        {"overview", 0, 0, 0, 0, 0},
        {"spectator over the middle", 256, 45, 256, 1.6f, 0.7f},
        {"spectator low across the corner, a little upward", 3, 20, 500, 1.45f, 3.9f},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.what);
        camera_reset();
        if (v.x == 0) {
            camera.mode = CAMERA_OVERVIEW;
            camera_step(1 / 60.0f);
        } else {
            camera.mode = CAMERA_SPECTATOR;
            camera.x = v.x;
            camera.y = v.y;
            camera.z = v.z;
            camera.pitch = v.pitch;
            camera.yaw = v.yaw;
        }
        frame();
        std::vector<uint8_t> pass(WIDTH * HEIGHT * 4);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pass.data());
        const std::vector<uint8_t> whole = every_chunk_drawn_whole();
        int differing = 0, sky = 0;
        for (int i = 0; i < WIDTH * HEIGHT; i++) {
            differing += memcmp(&pass[i * 4], &whole[i * 4], 3) != 0;
            sky += is_sky({pass[i * 4], pass[i * 4 + 1], pass[i * 4 + 2]});
        }
        EXPECT_EQ(differing, 0);
        EXPECT_LT(sky, WIDTH * HEIGHT * 3 / 4) << "the view shows the map";
    }
}

// ---------------------------------------------------------- frustum spans

// A point strictly inside every frustum plane.
bool inside_frustum(float x, float y, float z) {
    for (const float* p : frustum_planes)
        if (!(p[0] * x + p[1] * y + p[2] * z + p[3] > 0)) return false;
    return true;
}

TEST(WorldSpans, EveryHeightThatMeetsTheFrustumIsInTheSpan) {
    struct Case {
        const char* what;
        bool overview; // else level at (256.5, 20.5, 256.5), looking west
        float x0, z0;
        bool cuts; // some heights 0 .. 64 lie outside
    };
    const Case cases[] = {
        {"overview, column at the edge", true, 304, 256, true}, // height 64 is 15 below the eye
        {"overview, column below the eye", true, 248, 248, false},
        {"level, column 80 to 96 ahead", false, 160, 248, false},
        {"level, column 24 to 40 ahead", false, 216, 248, true}, // the view reaches height 48 there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_defaults(&settings);
        camera_reset();
        if (c.overview) {
            camera.mode = CAMERA_OVERVIEW;
            camera_step(1 / 60.0f);
        } else {
            camera.mode = CAMERA_SPECTATOR;
            camera.x = camera.z = 256.5f;
            camera.y = 20.5f;
            camera.yaw = 3 * PI / 2;
            camera.pitch = PI / 2;
        }
        gamestate.map_loading = true; // the pass stops after the frustum
        world_pass();
        gamestate.map_loading = false;
        const WorldHeightSpan span = world_column_span(c.x0, c.z0);
        bool cut = false;
        for (int k = 0; k <= 64; k++) {
            bool meets = false;
            for (int i = 0; i <= 32 && !meets; i++)
                for (int j = 0; j <= 32 && !meets; j++) meets = inside_frustum(c.x0 + i * 0.5f, k, c.z0 + j * 0.5f);
            const bool in_span = k >= span.low - 0.5f && k <= span.high + 0.5f;
            if (meets) {
                EXPECT_TRUE(in_span) << "height " << k << " meets the frustum, span " << span.low << " .. "
                                     << span.high;
            }
            cut |= !in_span;
        }
        EXPECT_EQ(cut, c.cuts) << span.low << " .. " << span.high;
    }
}

// A layout of 2 quads a side group, and one top and one bottom on each of
// the planes 0, 10, 20, ... 60 (highest first, as the meshers write them).
ChunkFaceLayout stacked_layout() {
    ChunkFaceLayout l{};
    for (int f = 0; f < 4; f++) l.face_quads[f] = 2;
    l.face_quads[CHUNK_FACE_TOP] = l.face_quads[CHUNK_FACE_BOTTOM] = 7;
    for (int k = 0; k < CHUNK_PLANES; k++) {
        l.tops_over[k] = 0;
        l.bottoms_from[k] = 0;
        for (int p = 0; p <= 60; p += 10) {
            l.tops_over[k] += p > k;
            l.bottoms_from[k] += p >= k;
        }
    }
    return l;
}

TEST(WorldSpans, RunsKeepTheSidesAndThePlanesWithinTheSpan) {
    const ChunkFaceLayout l = stacked_layout();
    // Vertices: sides 0 .. 32, tops 32 .. 60 (plane 60 first), bottoms 60 .. 88.
    const uint32_t all[1][2] = {{0, 88}};
    const uint32_t tops_and_bottoms[1][2] = {{32, 56}};
    struct Case {
        const char* what;
        const uint32_t (*in)[2];
        int in_count;
        int max_height;
        WorldHeightSpan span;
        std::vector<std::pair<uint32_t, uint32_t>> want;
    };
    const Case cases[] = {
        {"everything", all, 1, 61, {-INFINITY, INFINITY}, {{0, 88}}},
        // Planes 20 and 30 (19.6 - 0.5 <= 20, 30 <= 30.4 + 0.5).
        {"a band", all, 1, 61, {19.6f, 30.4f}, {{0, 32}, {32 + 4 * 3, 8}, {60 + 4 * 3, 8}}},
        {"a band just missing plane 30", all, 1, 61, {19.6f, 29.4f}, {{0, 32}, {32 + 4 * 4, 4}, {60 + 4 * 4, 4}}},
        {"above the chunk: nothing", all, 1, 61, {62.0f, 70.0f}, {}},
        {"above the sides, planes 50 and 60 left", all, 1, 40, {40.6f, 70.0f}, {{32, 8}, {60, 8}}},
        {"empty span", all, 1, 61, {INFINITY, -INFINITY}, {}},
        {"only what came in", tops_and_bottoms, 1, 61, {-5.0f, 5.0f}, {{32 + 4 * 6, 4}, {60 + 4 * 6, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t out[CHUNK_FACES][2];
        const int n = world_clip_runs(&l, c.max_height, c.span, c.in, c.in_count, out);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (int i = 0; i < n; i++) got.push_back({out[i][0], out[i][1]});
        EXPECT_EQ(got, c.want);
    }
}

// ------------------------------------------------------------------ 2D

class Draw2d : public testing::Test {
  protected:
    void SetUp() override {
        settings_defaults(&settings);
        settings.xres = WIDTH;
        settings.yres = HEIGHT;
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_ortho(0, WIDTH, 0, HEIGHT, -1, 1, matrix_projection);
        matrix_upload_p();
        matrix_identity(matrix_view);
        matrix_identity(matrix_model);
        matrix_upload();
        glColor4ub(255, 255, 255, 255);
    }
    void TearDown() override { glEnable(GL_DEPTH_TEST); }
};

TEST_F(Draw2d, TextureRowZeroIsAtTheTopLeftCorner) {
    auto* pixels = static_cast<uint32_t*>(malloc(4 * sizeof(uint32_t)));
    pixels[0] = 0xFF0000FF; // red, top left
    pixels[1] = 0xFF00FF00; // green, top right
    pixels[2] = 0xFFFF0000; // blue, bottom left
    pixels[3] = 0xFFFFFFFF;
    Texture texture;
    texture_create_buffer(&texture, 2, 2, pixels);
    ASSERT_NE(texture.texture_id, 0u);
    texture_draw(&texture, 10, 100, 40, 40); // x 10..50, y 60..100 (GL)
    glFinish();
    const int red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, blue[3] = {0, 0, 255}, black[3] = {0, 0, 0};
    EXPECT_TRUE(near(read_pixel(15, 95), red, 2)) << text(read_pixel(15, 95));
    EXPECT_TRUE(near(read_pixel(45, 95), green, 2)) << text(read_pixel(45, 95));
    EXPECT_TRUE(near(read_pixel(15, 65), blue, 2)) << text(read_pixel(15, 65));
    EXPECT_TRUE(near(read_pixel(15, 105), black, 0)) << "above the top edge";
    EXPECT_TRUE(near(read_pixel(55, 95), black, 0)) << "right of the right edge";
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // Released, it gives back its GL object and pixels and draws nothing more.
    const GLuint id = texture.texture_id;
    texture_release(&texture);
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(texture.pixels, nullptr);
    EXPECT_EQ(texture.texture_id, 0u);
    // A texture that failed to load draws nothing.
    Texture empty = {};
    texture_draw(&empty, 100, 100, 40, 40);
    glFinish();
    EXPECT_TRUE(near(read_pixel(110, 90), black, 0));
}

TEST_F(Draw2d, RotatedAndPlainRectangles) {
    auto* pixels = static_cast<uint32_t*>(malloc(4 * sizeof(uint32_t)));
    pixels[0] = 0xFF0000FF; // red: texture coordinate (0, 0)
    pixels[1] = pixels[2] = pixels[3] = 0xFF00FF00;
    Texture texture;
    texture_create_buffer(&texture, 2, 2, pixels);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture.texture_id);
    // 40 x 10 around (100, 75), a quarter turn counter-clockwise: 10 wide, 40 high.
    texture_draw_rotated(100, 75, 40, 10, PI / 2);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glFinish();
    const int red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, black[3] = {0, 0, 0};
    EXPECT_FALSE(near(read_pixel(100, 92), black, 0)) << "inside, above the centre";
    EXPECT_TRUE(near(read_pixel(115, 75), black, 0)) << "where the unturned rectangle would be";
    // The corner (-w/2, +h/2) carries (0, 0): it went to (x - h/2, y - w/2).
    EXPECT_TRUE(near(read_pixel(97, 57), red, 2)) << text(read_pixel(97, 57));
    EXPECT_TRUE(near(read_pixel(103, 93), green, 2)) << text(read_pixel(103, 93));

    // Without texturing the plain rectangle takes the current colour.
    glColor4ub(10, 20, 200, 255);
    texture_draw_empty(150, 140, 20, 30); // x 150..170, y 110..140
    glFinish();
    const int blue[3] = {10, 20, 200};
    EXPECT_TRUE(near(read_pixel(160, 120), blue, 1)) << text(read_pixel(160, 120));
    EXPECT_TRUE(near(read_pixel(160, 105), black, 0));    texture_release(&texture);
}

TEST_F(Draw2d, TextTakesTheCurrentColourBelowItsTopLeftCorner) {
    ASSERT_EQ(chdir(TARNWICK_RUN_DIR), 0);
    font_init();
    font_select(0);
    glColor4ub(255, 40, 40, 255);
    const float x = 20, y = 120, size = 32;
    font_render(x, y, size, "HHHH");
    glFinish();
    std::vector<uint8_t> pixels(WIDTH * HEIGHT * 4);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int lit = 0, outside = 0;
    const float width = font_text_width("HHHH", size);
    for (int py = 0; py < HEIGHT; py++)
        for (int px = 0; px < WIDTH; px++) {
            const uint8_t* p = &pixels[(py * WIDTH + px) * 4];
            if (p[0] < 60) continue;
            EXPECT_LT(std::abs(p[1] - p[0] * 40 / 255), 12) << "not the current colour at " << px << "," << py;
            lit++;
            if (px < x - 1 || px > x + width + 1 || py > y + 1 || py < y - size - 1) outside++;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(outside, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    font_reset();
}

TEST(TextureGl, GeneratedTexturesAndThisGlsSizeRule) {
    ASSERT_EQ(chdir(TARNWICK_RUN_DIR), 0);
    texture_init();
    struct Case {
        const char* name;
        const Texture* texture;
        int size;
    };
    for (Case c : {Case{"palette", &texture_palette, 64}, Case{"overview", &map_overview_texture, 512},
                   Case{"fog", &fog_texture, 512}, Case{"zero", &texture_zero, 1}}) {
        EXPECT_NE(c.texture->texture_id, 0u) << c.name;
        EXPECT_EQ(c.texture->width, c.size) << c.name;
        EXPECT_EQ(c.texture->height, c.size) << c.name;
    }
    EXPECT_EQ(texture_readback(texture_zero), std::vector<uint32_t>{0u});
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, fog_texture.texture_id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_NE(texture_splash.texture_id, 0u);

    // A 100 x 30 image keeps its size where the GL takes any size, and gets
    // the next powers of two where it does not.
    std::vector<uint32_t> image(100 * 30, 0xFF336699);
    unsigned char* png = nullptr;
    size_t png_size = 0;
    ASSERT_EQ(lodepng_encode32(&png, &png_size, reinterpret_cast<unsigned char*>(image.data()), 100, 30), 0u);
    Texture texture;
    ASSERT_TRUE(texture_create_memory(&texture, png, png_size));
    free(png);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    bool npot = extensions && strstr(extensions, "ARB_texture_non_power_of_two");
    EXPECT_EQ(texture.width, npot ? 100 : 128);
    EXPECT_EQ(texture.height, npot ? 30 : 32);
    // The GL holds the image and the texture no copy of it; a later resize
    // has nothing to read and leaves the texture as it is.
    EXPECT_EQ(texture.pixels, nullptr);
    const std::vector<uint32_t> uniform(size_t(texture.width) * texture.height, 0xFF336699);
    EXPECT_EQ(texture_readback(texture), uniform);
    texture_resize_pow2(&texture, 4096);
    EXPECT_EQ(texture.width, npot ? 100 : 128);
    texture_release(&texture);
}

// Once uploaded no texture keeps its pixels, and what the GL holds is still
// the picture: the fog ramp texel by texel, the palette cell by cell.
TEST(TextureGl, UploadedTexturesKeepNoPixels) {
    ASSERT_EQ(chdir(TARNWICK_RUN_DIR), 0);
    texture_init();
    texture_sight_hold(&texture_zoom_semi);
    for (const Texture* t : {&texture_splash, &texture_zoom_semi, &texture_ui_flags, &texture_ui_bg,
                             &texture_target, &texture_palette, &fog_texture, &texture_zero}) {
        EXPECT_NE(t->texture_id, 0u);
        EXPECT_EQ(t->pixels, nullptr);
    }
    // The fog ramp is held as luminance, one byte a texel: the grey of each.
    std::vector<uint8_t> fog(512 * 512);
    glBindTexture(GL_TEXTURE_2D, fog_texture.texture_id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, fog.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    int wrong = 0;
    for (int j = 0; j < 512; j++)
        for (int i = 0; i < 512; i++) wrong += (0xFF000000u | fog[j * 512 + i] * 0x010101u) != texture_fog_texel(i, j);
    EXPECT_EQ(wrong, 0);
    std::vector<uint32_t> palette(64 * 64);
    texture_palette_fill(palette.data());
    EXPECT_EQ(texture_readback(texture_palette), palette);
}

// The menus' images are given back for a game and made again, the same
// pictures with their filtering, when a menu opens; each step done twice
// changes nothing.
TEST(TextureGl, MenuImagesAreGivenBackAndMadeAgain) {
    ASSERT_EQ(chdir(TARNWICK_RUN_DIR), 0);
    texture_init();
    const std::vector<uint32_t> flags = texture_readback(texture_ui_flags);
    ASSERT_EQ(flags.size(), 1024u * 1024u);
    const std::vector<uint32_t> background = texture_readback(texture_ui_bg);
    const GLuint first = texture_ui_flags.texture_id;
    texture_menu_images_release();
    texture_menu_images_release();
    EXPECT_FALSE(glIsTexture(first));
    for (const Texture* t : {&texture_ui_flags, &texture_ui_bg, &texture_ui_join, &texture_ui_box_check}) {
        EXPECT_EQ(t->texture_id, 0u);
        EXPECT_EQ(t->width, 0);
    }
    EXPECT_NE(texture_splash.texture_id, 0u) << "the game's images stay";
    EXPECT_NE(texture_health.texture_id, 0u) << "the game's images stay";

    texture_menu_images_create();
    const GLuint again = texture_ui_flags.texture_id;
    ASSERT_NE(again, 0u);
    texture_menu_images_create();
    EXPECT_EQ(texture_ui_flags.texture_id, again);
    EXPECT_EQ(texture_ui_flags.width, 1024);
    EXPECT_EQ(texture_ui_flags.pixels, nullptr);
    EXPECT_TRUE(texture_readback(texture_ui_flags) == flags);
    EXPECT_TRUE(texture_readback(texture_ui_bg) == background);
    EXPECT_NE(texture_ui_join.texture_id, 0u);
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, again);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(filter, GL_LINEAR);
}

// Only the held weapon's sight is in the GL: none after start-up, the one
// named made from its file's bytes, the others given back.
TEST(TextureGl, OnlyTheHeldSightIsInTheGl) {
    ASSERT_EQ(chdir(TARNWICK_RUN_DIR), 0);
    texture_init();
    const Texture* sights[] = {&texture_zoom_semi, &texture_zoom_smg, &texture_zoom_shotgun};
    for (const Texture* t : sights) EXPECT_EQ(t->texture_id, 0u);

    texture_sight_hold(&texture_zoom_smg);
    const GLuint smg = texture_zoom_smg.texture_id;
    ASSERT_NE(smg, 0u);
    EXPECT_EQ(texture_zoom_semi.texture_id, 0u);
    EXPECT_EQ(texture_zoom_shotgun.texture_id, 0u);
    texture_sight_hold(&texture_zoom_smg);
    EXPECT_EQ(texture_zoom_smg.texture_id, smg) << "held again, not made again";
    Texture from_file;
    ASSERT_TRUE(texture_create(&from_file, "png/smg.png"));
    EXPECT_EQ(texture_zoom_smg.width, from_file.width);
    EXPECT_TRUE(texture_readback(texture_zoom_smg) == texture_readback(from_file));
    texture_release(&from_file);

    texture_sight_hold(&texture_zoom_shotgun);
    EXPECT_EQ(texture_zoom_smg.texture_id, 0u);
    EXPECT_EQ(texture_zoom_smg.width, 0);
    EXPECT_NE(texture_zoom_shotgun.texture_id, 0u);
    texture_sight_hold(nullptr);
    for (const Texture* t : sights) EXPECT_EQ(t->texture_id, 0u);
}

} // namespace
