// GL side of the meshes: GlMesh in buffer and display-list mode, drawing
// from client memory, the upload of finished chunk meshes, and the worker
// pool meshing a whole map into the chunk grid.
//
// Runs under a private virtual display (Xvfb started here and reporting its
// number through -displayfd), or on $DISPLAY when Xvfb is missing; without
// either the tests skip.
#include "base/config.h"
#include "base/tesselator.h"
#include "render/chunk.h"
#include "render/glmesh.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "test_display.h"
#include "test_files.h"
#include "world/map.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int VIEW = 64; // the offscreen picture is VIEW x VIEW pixels

bool gl_ready = false;
std::string gl_missing = "no display";

// ---- fixtures ------------------------------------------------------------------

class GlEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        xvfb_ = test_display_start("320x240x24");
        if (xvfb_ < 0 && !getenv("DISPLAY")) {
            gl_missing = "neither Xvfb nor a display";
            return;
        }
        if (!glfwInit()) {
            gl_missing = "GLFW init failed";
            return;
        }
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(VIEW, VIEW, "test_mesh_gl", nullptr, nullptr);
        if (!window_) {
            gl_missing = "no GL window";
            return;
        }
        glfwMakeContextCurrent(window_);
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) {
            gl_missing = "GLEW init failed";
            return;
        }
        gl_mesh_detect_buffers();
        if (!gl_buffers_supported || !GLEW_VERSION_3_0) {
            gl_missing = "GL 3 (buffers and framebuffer objects) not available";
            return;
        }
        // The picture is drawn into a framebuffer object: a hidden window's
        // own pixels need not exist.
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(2, renderbuffers_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, VIEW, VIEW);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, VIEW, VIEW);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers_[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers_[1]);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl_missing = "framebuffer object incomplete";
            return;
        }
        glViewport(0, 0, VIEW, VIEW);
        // The client's defaults: depth test, back faces culled, counter-clockwise fronts.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        gl_ready = true;
    }

    void TearDown() override {
        if (window_) glfwDestroyWindow(window_);
        glfwTerminate();
        test_display_stop(xvfb_);
    }

  private:
    pid_t xvfb_ = -1;
    GLFWwindow* window_ = nullptr;
    GLuint fbo_ = 0, renderbuffers_[2] = {};
};

[[maybe_unused]] const auto* const gl_environment = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

#define REQUIRE_GL()                                                                                              \
    do {                                                                                                          \
        if (!gl_ready) GTEST_SKIP() << gl_missing;                                                                \
    } while (0)

struct Mode {
    bool buffers;
    const char* name;
};
const Mode MODES[] = {{true, "buffer"}, {false, "display list"}};

void use_mode(const Mode& mode) { settings.force_displaylist = mode.buffers ? 0 : 1; }

std::vector<uint32_t> read_picture() {
    std::vector<uint32_t> pixels(VIEW * VIEW);
    glReadPixels(0, 0, VIEW, VIEW, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void clear_picture() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Looks at world (8, 0, 8) from 100 blocks above (or below), 16 blocks wide.
void look_at_chunk(bool from_below) {
    matrix_ortho(-8, 8, -8, 8, 1, 200, matrix_projection);
    matrix_upload_p();
    const vec3 eye = {8, from_below ? -100.0f : 100.0f, 8}, center = {8, 0, 8}, up = {0, 0, -1};
    matrix_lookat(eye, center, up, matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16 | 0xFF000000u; }

// Chunk (0, 0) of a flat map with a few blocks on it. One colour a quad: GL may
// split a quad into triangles either way, which changes how per-vertex
// colours blend but not the picture of flat-coloured quads.
Tesselator chunk_mesh_for_picture() {
    VxlMap map{};
    vxl_load(&map, 512, 512, 64, nullptr, 0);
    vxl_place(&map, 4, 4, 62, 0xC04020);
    vxl_place(&map, 5, 4, 62, 0x20C040);
    vxl_place(&map, 5, 4, 61, 0x2040C0);
    vxl_place(&map, 10, 12, 60, 0xFFFFFF);
    ChunkSnapshot s;
    chunk_snapshot_from(&s, &map, 0, 0);
    Tesselator t;
    tesselator_create(&t, 0);
    chunk_mesh_simple(&s, &t, false);
    vxl_release(&map);
    return t;
}

// ---- GlMesh ---------------------------------------------------------------------------

TEST(GlMesh, BufferStoreGrowsOnlyBeyondItsLargestUpload) {
    REQUIRE_GL();
    use_mode(MODES[0]);
    ASSERT_TRUE(gl_mesh_uses_buffers());
    GlMesh m;
    gl_mesh_create(&m, 0, 1);
    ASSERT_NE(m.vbo, 0u);
    std::vector<int16_t> coords(3 * 400);
    std::vector<uint32_t> colors(400);
    auto upload = [&](uint32_t n, uint32_t seed) {
        for (uint32_t i = 0; i < 3 * n; i++) coords[i] = static_cast<int16_t>(seed + i);
        for (uint32_t i = 0; i < n; i++) colors[i] = seed * 1000 + i;
        gl_mesh_upload(&m, n, MESH_SHORT_QUADS, colors.data(), coords.data(), nullptr);
    };
    auto store_size = [&] {
        GLint size = 0;
        glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return size;
    };
    upload(400, 1);
    EXPECT_EQ(store_size(), 400 * 10);
    upload(100, 2);
    upload(300, 3);
    EXPECT_EQ(m.vertex_count, 300u);
    EXPECT_EQ(m.vbo_capacity, 400u);
    EXPECT_EQ(store_size(), 400 * 10) << "a smaller upload reuses the store";
    // Coordinates at 0, the colours right after the 300 vertices' coordinates.
    std::vector<int16_t> got_coords(3 * 300);
    std::vector<uint32_t> got_colors(300);
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 300 * 6, got_coords.data());
    glGetBufferSubData(GL_ARRAY_BUFFER, 300 * 6, 300 * 4, got_colors.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_TRUE(std::equal(got_coords.begin(), got_coords.end(), coords.begin()));
    EXPECT_TRUE(std::equal(got_colors.begin(), got_colors.end(), colors.begin()));

    // An empty upload keeps the store; drawing it draws nothing.
    gl_mesh_upload(&m, 0, MESH_SHORT_QUADS, nullptr, nullptr, nullptr);
    EXPECT_EQ(m.vertex_count, 0u);
    EXPECT_EQ(store_size(), 400 * 10);
    look_at_chunk(false);
    clear_picture();
    gl_mesh_draw(&m, MESH_SHORT_QUADS);
    for (uint32_t p : read_picture()) ASSERT_EQ(p, 0u);
    gl_mesh_release(&m);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlMesh, NormalsFollowCoordinatesAndColours) {
    REQUIRE_GL();
    use_mode(MODES[0]);
    GlMesh m;
    gl_mesh_create(&m, 1, 1);
    Tesselator t;
    tesselator_create(&t, 1, TESSELATOR_FLOAT);
    tesselator_set_color(&t, rgba(10, 20, 30));
    tesselator_set_normal(&t, 1, -2, 3);
    tesselator_add_cube_face(&t, 1, 0, 0, 0, 1);
    tesselator_set_normal(&t, -4, 5, -6);
    tesselator_add_cube_face(&t, 3, 0, 0, 0, 1);
    gl_mesh_upload_tesselator(&m, &t);
    ASSERT_EQ(m.vertex_count, 8u);
    // Float coordinates (12 bytes), then colours (4), then normals (3) per vertex.
    int8_t normals[24];
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glGetBufferSubData(GL_ARRAY_BUFFER, 8 * 16, sizeof normals, normals);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(0, memcmp(normals, t.normals, sizeof normals));
    EXPECT_EQ(normals[0], 1);
    EXPECT_EQ(normals[23], -6);
    tesselator_release(&t);
    gl_mesh_release(&m);
}

TEST(GlMesh, BothModesAndClientArraysDrawTheSamePicture) {
    REQUIRE_GL();
    Tesselator t = chunk_mesh_for_picture();
    ASSERT_GT(t.quad_count, 256u);
    glShadeModel(GL_SMOOTH);

    look_at_chunk(false);
    clear_picture();
    tesselator_draw(&t);
    const std::vector<uint32_t> reference = read_picture();
    // The floor's top faces fill the view; the blocks stand out in their colours.
    size_t background = 0, red = 0;
    for (uint32_t p : reference) {
        background += p == 0;
        red += (p & 0xFF) > 0x80 && (p >> 8 & 0xFF) < 0x60;
    }
    EXPECT_EQ(background, 0u) << "counter-clockwise top faces are front faces";
    EXPECT_GT(red, 0u);

    for (const Mode& mode : MODES) {
        use_mode(mode);
        GlMesh m;
        gl_mesh_create(&m, 0, 1);
        gl_mesh_upload(&m, t.quad_count * 4, MESH_SHORT_QUADS, t.colors, t.vertices, nullptr);
        clear_picture();
        gl_mesh_draw(&m, MESH_SHORT_QUADS);
        std::vector<uint32_t> picture = read_picture();
        EXPECT_TRUE(picture == reference) << mode.name;

        // From below every face of the floor is a back face.
        look_at_chunk(true);
        clear_picture();
        gl_mesh_draw(&m, MESH_SHORT_QUADS);
        size_t drawn = 0;
        for (uint32_t p : read_picture()) drawn += p != 0;
        EXPECT_LT(drawn, 40u) << mode.name << ": only the floating blocks' undersides show";
        look_at_chunk(false);
        gl_mesh_release(&m);
    }
    tesselator_release(&t);
    settings.force_displaylist = 0;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A chunk mesh grouped by face and uploaded in parts: from above only the top
// faces show, so the run of the tops, and any runs holding it, draw the whole
// picture, and runs without them draw nothing. Display lists draw each part a
// run reaches, buffers just the run.
TEST(GlMesh, RunsDrawOnlyTheirOwnVerticesInBothModes) {
    REQUIRE_GL();
    Tesselator made = chunk_mesh_for_picture(), t;
    ChunkFaceLayout layout;
    chunk_mesh_group_faces(&made, &t, &layout);
    tesselator_release(&made);
    ASSERT_GT(layout.face_quads[CHUNK_FACE_NEG_Y], 0u);
    look_at_chunk(false);
    clear_picture();
    tesselator_draw(&t);
    const std::vector<uint32_t> reference = read_picture();
    uint32_t part_vertices[CHUNK_FACES], first[CHUNK_FACES + 1] = {};
    for (int f = 0; f < CHUNK_FACES; f++) {
        part_vertices[f] = 4 * layout.face_quads[f];
        first[f + 1] = first[f] + part_vertices[f];
    }
    const uint32_t tops[2] = {first[CHUNK_FACE_TOP], part_vertices[CHUNK_FACE_TOP]};
    const uint32_t all[1][2] = {{0, first[CHUNK_FACES]}};
    const uint32_t tops_only[1][2] = {{tops[0], tops[1]}};
    const uint32_t sides_and_tops[2][2] = {{0, part_vertices[0]}, {tops[0], tops[1]}};
    const uint32_t without_tops[2][2] = {{0, tops[0]},
                                         {first[CHUNK_FACE_BOTTOM], part_vertices[CHUNK_FACE_BOTTOM]}};
    const uint32_t past_the_end[1][2] = {{first[CHUNK_FACES], 400}};

    for (const Mode& mode : MODES) {
        use_mode(mode);
        GlMesh m;
        gl_mesh_create_parts(&m, 0, 1, CHUNK_FACES);
        gl_mesh_upload_parts(&m, part_vertices, MESH_SHORT_QUADS, t.colors, t.vertices, nullptr);
        EXPECT_EQ(m.vertex_count, 4 * t.quad_count);
        auto draw = [&](const uint32_t ranges[][2], int n) {
            clear_picture();
            gl_mesh_draw_ranges(&m, MESH_SHORT_QUADS, ranges, n);
            return read_picture();
        };
        EXPECT_TRUE(draw(all, 1) == reference) << mode.name;
        EXPECT_TRUE(draw(tops_only, 1) == reference) << mode.name;
        EXPECT_TRUE(draw(sides_and_tops, 2) == reference) << mode.name;
        for (uint32_t p : draw(without_tops, 2)) ASSERT_EQ(p, 0u) << mode.name;
        for (uint32_t p : draw(past_the_end, 1)) ASSERT_EQ(p, 0u) << mode.name;
        gl_mesh_release(&m);
    }
    tesselator_release(&t);
    settings.force_displaylist = 0;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlMesh, PointsLayoutDrawsPointsInBothModes) {
    REQUIRE_GL();
    const float points[] = {2, 0, 2, 8, 0, 8, 14, 0, 3};
    const uint32_t colors[] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255)};
    glPointSize(1);
    look_at_chunk(false);
    for (const Mode& mode : MODES) {
        use_mode(mode);
        GlMesh m;
        gl_mesh_create(&m, 0, 1);
        gl_mesh_upload(&m, 3, MESH_FLOAT_POINTS, colors, points, nullptr);
        clear_picture();
        gl_mesh_draw(&m, MESH_FLOAT_POINTS);
        size_t red = 0, green = 0, blue = 0, other = 0;
        for (uint32_t p : read_picture()) {
            if (p == colors[0]) red++;
            else if (p == colors[1]) green++;
            else if (p == colors[2]) blue++;
            else other += p != 0;
        }
        EXPECT_EQ(red, 1u) << mode.name;
        EXPECT_EQ(green, 1u) << mode.name;
        EXPECT_EQ(blue, 1u) << mode.name;
        EXPECT_EQ(other, 0u) << mode.name;
        gl_mesh_release(&m);
    }
    settings.force_displaylist = 0;
}

// ---- chunk uploads ---------------------------------------------------------------------

// A 512 x 512 overview texture, as texture_init makes it.
void make_overview_texture() {
    if (map_overview_texture.texture_id) return;
    map_overview_texture.width = map_overview_texture.height = 512;
    map_overview_texture.pixels = static_cast<uint32_t*>(calloc(512 * 512, 4));
    glGenTextures(1, &map_overview_texture.texture_id);
    glBindTexture(GL_TEXTURE_2D, map_overview_texture.texture_id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, map_overview_texture.pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<uint32_t> read_overview_texture() {
    std::vector<uint32_t> pixels(512 * 512);
    glBindTexture(GL_TEXTURE_2D, map_overview_texture.texture_id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

ChunkMeshResult made_result(int cx, int cz, uint64_t ticket, uint32_t quads, int max_height, uint32_t tile_color) {
    ChunkMeshResult r;
    r.chunk = chunk_at(cx, cz);
    r.ticket = ticket;
    r.max_height = max_height;
    Tesselator made;
    tesselator_create(&made, 0);
    const int16_t coords[12] = {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0};
    for (uint32_t q = 0; q < quads; q++) tesselator_add_quad(&made, coords);
    chunk_mesh_group_faces(&made, &r.mesh, &r.faces);
    tesselator_release(&made);
    r.overview_tile = static_cast<uint32_t*>(malloc(CHUNK_TILE_PIXELS * 4));
    for (int i = 0; i < CHUNK_TILE_PIXELS; i++) r.overview_tile[i] = tile_color;
    return r;
}

uint32_t tile_pixel(const std::vector<uint32_t>& texture, int cx, int cz) { return texture[(cz * 16 + 5) * 512 + cx * 16 + 7]; }

TEST(ChunkUpload, NewestSnapshotWinsPerChunkAndOlderOnesNeverReplaceIt) {
    REQUIRE_GL();
    use_mode(MODES[0]);
    make_overview_texture();
    chunk_init_state();
    const uint32_t red = rgba(255, 0, 0), green = rgba(0, 255, 0), blue = rgba(0, 0, 255);

    // Two results for (3, 4) in one batch, the newer snapshot arriving first.
    queue_push(&chunk_result_queue, made_result(3, 4, 11, 3, 30, green));
    queue_push(&chunk_result_queue, made_result(3, 4, 10, 2, 20, red));
    queue_push(&chunk_result_queue, made_result(5, 5, 12, 1, 7, blue));
    chunk_upload_results();
    EXPECT_EQ(queue_count(&chunk_result_queue), 0);
    const Chunk* c = chunk_at(3, 4);
    ASSERT_TRUE(c->created);
    EXPECT_EQ(c->mesh.vertex_count, 12u);
    EXPECT_EQ(c->max_height, 30);
    EXPECT_TRUE(chunk_at(5, 5)->created);
    EXPECT_FALSE(chunk_at(4, 4)->created);
    std::vector<uint32_t> texture = read_overview_texture();
    EXPECT_EQ(tile_pixel(texture, 3, 4), green);
    EXPECT_EQ(tile_pixel(texture, 5, 5), blue);
    EXPECT_EQ(tile_pixel(texture, 4, 4), 0u);
    EXPECT_EQ(map_overview_texture.pixels[(4 * 16 + 5) * 512 + 3 * 16 + 7], green) << "the kept copy follows";

    // A later batch with an older snapshot changes nothing; a newer one applies.
    queue_push(&chunk_result_queue, made_result(3, 4, 9, 5, 40, red));
    chunk_upload_results();
    EXPECT_EQ(c->mesh.vertex_count, 12u);
    EXPECT_EQ(c->max_height, 30);
    EXPECT_EQ(tile_pixel(read_overview_texture(), 3, 4), green);
    queue_push(&chunk_result_queue, made_result(3, 4, 13, 0, 1, red));
    chunk_upload_results();
    EXPECT_EQ(c->mesh.vertex_count, 0u);
    EXPECT_EQ(c->max_height, 1);
    EXPECT_EQ(tile_pixel(read_overview_texture(), 3, 4), red);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- the worker pool -------------------------------------------------------------------


// Uploads results until every chunk's shown snapshot is at least `ticket`
// and the result queue is empty, or 20 s pass.
bool upload_until(uint64_t ticket) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        chunk_upload_results();
        bool done = queue_count(&chunk_work_queue) == 0 && queue_count(&chunk_result_queue) == 0;
        for (int i = 0; i < CHUNK_COUNT && done; i++) done = chunk_grid[i].created && chunk_grid[i].mesh_ticket >= ticket;
        if (done) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(ChunkPool, RebuildMeshesEveryChunkAndABlockChangeRemeshesItsChunks) {
    REQUIRE_GL();
    use_mode(MODES[0]);
    make_overview_texture();
    settings.ambient_occlusion = 0;
    settings.greedy_meshing = 0;
    map_init();
    chunk_init_state();
    chunk_workers_start(3);
    std::vector<uint8_t> data = test_read_file(std::string(TARNWICK_SHARED_MAPS) + "/map-d.vxl");
    if (!data.empty()) {
        ASSERT_EQ(map_replace(data.data(), data.size()), 1);
    } else {
        for (int i = 0; i < 2000; i++) map_set((i * 37) % 512, 1 + i % 40, (i * 91) % 512, 0x00FF8040);
    }
    chunk_rebuild_all();
    EXPECT_TRUE(chunk_rebuild_pending());
    ASSERT_TRUE(upload_until(1)) << "the pool did not mesh every chunk in time";
    EXPECT_FALSE(chunk_rebuild_pending()) << "every chunk shows the new map";
    // A worker whose batch ended while others still had jobs gives its
    // buffer back when it next finds the queue empty, which may come just
    // after the last result.
    auto given_back_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (chunk_worker_buffers_held() > 0 && std::chrono::steady_clock::now() < given_back_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(chunk_worker_buffers_held(), 0) << "the idle workers gave their staging buffers back";

    // Every chunk shows what a job on the same map makes, in GL and on the overview.
    std::vector<uint32_t> texture = read_overview_texture();
    for (int i = 0; i < CHUNK_COUNT; i++) {
        ChunkMeshResult expected;
        chunk_build(ChunkWorkItem{i % 32, i / 32, &chunk_grid[i], 0}, &expected);
        ASSERT_EQ(chunk_grid[i].mesh.vertex_count, expected.mesh.quad_count * 4) << "chunk " << i;
        ASSERT_EQ(chunk_grid[i].max_height, expected.max_height) << "chunk " << i;
        for (int p = 0; p < CHUNK_TILE_PIXELS; p++)
            ASSERT_EQ(texture[(i / 32 * 16 + p / 16) * 512 + i % 32 * 16 + p % 16], expected.overview_tile[p])
                << "chunk " << i << " pixel " << p;
        chunk_result_release(&expected);
    }

    // A block on a chunk corner: its chunks get the mesh of the changed map,
    // whatever late results of the rebuild still arrive; far chunks stay.
    const uint64_t far_ticket = chunk_at(5, 5)->mesh_ticket;
    map_set(16, 63, 16, 0x000000FF); // world y 63: the top layer, map z 0
    chunk_queue_dirty();
    auto fresh_quads = [](int cx, int cz) {
        ChunkMeshResult r;
        chunk_build(ChunkWorkItem{cx, cz, chunk_at(cx, cz), 0}, &r);
        uint32_t quads = r.mesh.quad_count;
        chunk_result_release(&r);
        return quads;
    };
    const std::pair<int, int> touched[] = {{1, 1}, {0, 1}, {1, 0}};
    auto remeshed = [&] {
        for (auto [cx, cz] : touched)
            if (chunk_at(cx, cz)->mesh.vertex_count != 4 * fresh_quads(cx, cz)) return false;
        return chunk_at(1, 1)->max_height == 64;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!remeshed() && std::chrono::steady_clock::now() < deadline) {
        chunk_upload_results();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(remeshed());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    chunk_upload_results();
    EXPECT_TRUE(remeshed()) << "an older snapshot replaced the new mesh";
    EXPECT_EQ(chunk_at(5, 5)->mesh_ticket, far_ticket) << "chunks far away are not rebuilt";

    // A rebuild over meshes that are already shown is pending until every
    // chunk has been replaced.
    const uint64_t before = chunk_snapshot_ticket_now();
    chunk_rebuild_all();
    EXPECT_TRUE(chunk_rebuild_pending());
    ASSERT_TRUE(upload_until(before + 1));
    EXPECT_FALSE(chunk_rebuild_pending());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
