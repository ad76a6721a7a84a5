// Screenshots and map export without a window: the framebuffer turned into an
// upright opaque image, the PNG file, the file names, and the exported map.
#include "gamestate.h"
#include "map.h"
#include "screenshot.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs a test in a fresh working directory, removed afterwards.
class InTempDir : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/test_world_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
        gamestate_reset();
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_, previous_;
};

TEST(Screenshot, FramebufferBecomesUprightAndOpaque) {
    // 3 x 2 pixels read bottom row first; alpha 0 everywhere.
    const uint8_t framebuffer[2 * 3 * 4] = {
        1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, // bottom row
        4, 4, 4, 0, 5, 5, 5, 0, 6, 6, 6, 0, // top row
    };
    uint8_t image[sizeof framebuffer];
    memset(image, 0xEE, sizeof image);
    screenshot_to_image(framebuffer, 3, 2, image);
    const uint8_t want[sizeof framebuffer] = {
        4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255, // the top of the window comes first
        1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255,
    };
    EXPECT_EQ(memcmp(image, want, sizeof want), 0);
}

TEST_F(InTempDir, PngFileHoldsTheImage) {
    const int w = 800, h = 600;
    std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7 + i / 3200);
    ASSERT_TRUE(screenshot_write_png("shot.png", image.data(), w, h));
    unsigned char* decoded = nullptr;
    unsigned dw = 0, dh = 0;
    ASSERT_EQ(lodepng_decode32_file(&decoded, &dw, &dh, "shot.png"), 0u);
    EXPECT_EQ(dw, 800u);
    EXPECT_EQ(dh, 600u);
    EXPECT_EQ(memcmp(decoded, image.data(), image.size()), 0);
    free(decoded);
    // Nowhere to write, or nothing to write: false, and no file.
    EXPECT_FALSE(screenshot_write_png("missing/shot.png", image.data(), w, h));
    EXPECT_FALSE(fs::exists("missing"));
    EXPECT_FALSE(screenshot_write_png("empty.png", image.data(), 0, 600));
    EXPECT_FALSE(fs::exists("empty.png"));
}

TEST(Screenshot, FileNameIsLocalDateAndTime) {
    const char* saved = getenv("TZ");
    std::string previous = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    char name[128];
    screenshot_file_name(0, name, sizeof name);
    EXPECT_STREQ(name, "screenshots/1970-01-01_00-00-00.png");
    screenshot_file_name(1700000000, name, sizeof name);
    EXPECT_STREQ(name, "screenshots/2023-11-14_22-13-20.png");
    char tiny[8];
    screenshot_file_name(0, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(InTempDir, MapExportWritesTheMapAndSaysSo) {
    map_init();
    map_set(100, 20, 200, 0x123456); // world (x, y, z), colour 0x00BBGGRR
    map_set(5, 1, 6, 0xABCDEF);
    fs::create_directory("vxl");
    time_t before = time(nullptr);
    map_save();
    time_t after = time(nullptr);

    std::string path;
    for (const auto& entry : fs::directory_iterator("vxl")) path = entry.path().string();
    ASSERT_FALSE(path.empty()) << "no file under vxl/";
    long stamp = strtol(path.c_str() + 4, nullptr, 10);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(path, "vxl/" + std::to_string(stamp) + ".vxl");
    EXPECT_EQ(std::string(gamestate.chat_lines[1].text), "Saved map as " + path);
    EXPECT_EQ(gamestate.chat_lines[1].color, COLOR_RED);

    // The file is the map: load it back and compare with the store.
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(fs::file_size(path));
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
    VxlMap copy = {};
    ASSERT_EQ(vxl_load(&copy, 512, 512, 64, bytes.data(), bytes.size()), 1);
    for (int x : {0, 5, 100, 511})
        for (int y : {0, 6, 200, 511})
            for (int z = 0; z < 64; z++) {
                ASSERT_EQ(vxl_solid_at(&copy, x, y, z), vxl_solid_at(&map_vxl, x, y, z)) << x << "," << y << "," << z;
                ASSERT_EQ(vxl_color_at(&copy, x, y, z), vxl_color_at(&map_vxl, x, y, z)) << x << "," << y << "," << z;
            }
    EXPECT_EQ(vxl_color_at(&copy, 100, 200, 43), 0x563412u);
    vxl_release(&copy);

    // Without the folder nothing is written, and the line still appears.
    fs::remove_all("vxl");
    map_save();
    EXPECT_FALSE(fs::exists("vxl"));
    EXPECT_EQ(std::string(gamestate.chat_lines[2].text), "Saved map as " + path);
    EXPECT_EQ(std::string(gamestate.chat_lines[1].text).rfind("Saved map as vxl/", 0), 0u);
}

} // namespace
