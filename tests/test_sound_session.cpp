// A session against the local server heard through the loopback device: the
// sounds of the game events play, at their places, as the readers receive them.
#include "game/camera.h"
#include "game/effects.h"
#include "game/gamestate.h"
#include "net/events.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "server.h"
#include "test_loopback.h"
#include "test_session.h"
#include "ui/hud.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

bool nobody(int, float[3], float[3]) { return false; }

class SoundSessionTest : public testing::Test {
  protected:
    Loopback loopback;
    Server* server = nullptr;
    SoundListener listener{{256.5f, 50.5f, 256.5f}, {0, 0, 0}, 1.5707964f, 0.0f}; // level, facing +z

    void SetUp() override {
        ASSERT_TRUE(loopback.open(10)) << "OpenAL Soft's loopback device is not available";
        static const std::string tone = write_tone("session_tone.wav", 2.0);
        sound_load(&sounds[SOUND_INTRO], tone.c_str(), 1024);
        sound_load(&sounds[SOUND_BUILD], tone.c_str(), 32);
        effect_sound = sound_create;
        map_init();
        chunk_init_state(); // a downloaded map queues its chunks for meshing
        ASSERT_EQ(network_init(), 1);
        events_register(packet_handlers);
        hud_init();
        gamestate_reset();
        std::string error;
        server = session_server_start({}, &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void TearDown() override {
        network_disconnect();
        if (server) server_destroy(server);
        effect_sound = nullptr;
        sound_close();
    }

    template <typename Done> bool pump(Done done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || !network_update()) return false;
            sound_update(listener, nobody);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(SoundSessionTest, TheIntroAtJoinAndABuildBesideTheListener) {
    ASSERT_EQ(network_connect(session_address(server).c_str()), 1);
    ASSERT_TRUE(pump([] { return gamestate.map_size > 0 && !gamestate.map_loading; })) << "no map arrived";

    // The intro plays fixed to the listener: both ears alike.
    const Level intro = loopback.measure();
    EXPECT_GT(intro.left, 0.05) << "the state data plays the intro";
    EXPECT_NEAR(intro.left, intro.right, 0.01);
    sound_close();
    ASSERT_TRUE(loopback.open(10));
    sound_load(&sounds[SOUND_BUILD], write_tone("session_tone.wav", 2.0).c_str(), 32);
    sound_update(listener, nobody);
    EXPECT_EQ(loopback.measure().peak, 0.0) << "silence before the build";

    // The server builds a block 4 to the listener's left (facing +z with y up, left is +x).
    const int32_t world[3] = {260, 50, 256};
    PacketBlockAction build{gamestate.local_player_id, BLOCK_BUILD, {}};
    protocol_block_to_map(world, build.block);
    std::vector<uint8_t> bytes;
    packet_encode(build, bytes);
    ASSERT_TRUE(server_send_raw(server, gamestate.local_player_id, bytes.data(), bytes.size()));
    ASSERT_TRUE(pump([&] { return map_get(world[0], world[1], world[2]) != 0; })) << "the build did not arrive";
    const Level built = loopback.measure();
    EXPECT_GT(built.left, 0.02) << "the build is heard";
    EXPECT_GT(built.left, 2 * built.right) << "from the listener's left";
}

} // namespace
