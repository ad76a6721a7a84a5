// The client's connection, map download and movement packets: the pieces on
// their own (addresses, the transfer fed packet by packet, inflating, the send
// rules under a controlled clock), then whole sessions against the local server.
#include "game/gamestate.h"
#include "game/player.h"
#include "game/tools.h"
#include "net/events.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "packets.h"
#include "render/chunk.h"
#include "server.h"
#include "test_files.h"
#include "test_log.h"
#include "test_session.h"
#include "ui/hud.h"
#include "vxl.h"
#include "vxl_internal.h"
#include "world/map.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <libdeflate.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- shared pieces

struct SentPacket {
    // The packet's first byte on the wire, kept apart from the payload, which starts after it.
    uint8_t id;
    std::vector<uint8_t> payload;
    // The defaulted comparison lets EXPECT_EQ check whole vectors of packets, ids and payload
    // bytes together.
    bool operator==(const SentPacket&) const = default;
};

// Shared by every fixture below: capture_send appends to it, NetworkTest::SetUp empties it, and
// MovementTest::step empties it before each step. Pointers into it end with the next clear or
// append.
std::vector<SentPacket> sent_packets;

// Installed as network_send_hook. It copies the payload, so a record does not depend on the
// sender's buffer. The hook only watches: in the sessions the same packets still reach the server,
// as the chat line that comes back shows.
void capture_send(uint8_t id, const uint8_t* payload, size_t length) {
    sent_packets.push_back({id, std::vector<uint8_t>(payload, payload + length)});
}

// The VXL bytes of the client's map as it stands.
std::vector<uint8_t> client_map_bytes() {
    // Reading needs only the shared side of the lock, but it has to be held until the encoding is
    // done, so that no writer changes the map halfway through.
    std::shared_lock lock(map_lock);
    return vxl_encode_to_vector(&map_vxl);
}

// A flat 512 x 512 x 64 map with a tower of `height` blocks at (x, y).
std::vector<uint8_t> tower_map(int x, int y, int height, uint32_t color = 0x123456) {
    VxlMap m{};
    vxl_load(&m, 512, 512, 64, nullptr, 0);
    // Map z grows downwards and z = 63 is the bottom layer, so the tower stands on it and ends at
    // z = 62. A height of 3 fills z = 60, 61 and 62; a height of 0 places nothing.
    for (int z = 63 - height; z < 63; z++) vxl_place(&m, x, y, z, color);
    std::vector<uint8_t> bytes = vxl_encode_to_vector(&m);
    vxl_release(&m);
    return bytes;
}

// A flat map whose top blocks have noisy colours, so that its stream stays
// well above 1 MiB.
std::vector<uint8_t> noisy_map() {
    VxlMap m{};
    vxl_load(&m, 512, 512, 64, nullptr, 0);
    // The fixed seed gives the same map, and so the same stream length, on every run.
    uint32_t state = 12345;
    // A linear congruential step that wraps at 32 bits. It stores the new state as well as
    // returning it, so each call gives the next number.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            // The shift drops the low 8 bits, which repeat soonest in a generator of this kind,
            // and leaves a 24-bit colour with the top byte zero.
            vxl_place(&m, x, y, 62, next() >> 8);
            // Every second column, as on a chessboard, gets one block more: 131072 of the 262144
            // columns. Neighbouring columns then differ in height as well as in colour.
            if ((x + y) % 2) vxl_place(&m, x, y, 61, next() >> 8);
        }
    std::vector<uint8_t> bytes = vxl_encode_to_vector(&m);
    vxl_release(&m);
    return bytes;
}

// Re-encoded through the store, so that maps from different encoders compare.
std::vector<uint8_t> canonical(const std::vector<uint8_t>& vxl) {
    VxlMap m{};
    vxl_load(&m, 512, 512, 64, vxl.data(), vxl.size());
    std::vector<uint8_t> bytes = vxl_encode_to_vector(&m);
    vxl_release(&m);
    return bytes;
}

// Packs data the way the server sends a map, as one zlib stream. The level only trades size
// against time; the inflated bytes are the same.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data, int level = 6) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound is the longest the stream can get, so the compression below cannot run out of
    // room.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    // The compressor fills the buffer first and returns the real length; the resize then cuts off
    // the unused tail, so size() is the stream's length.
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Runs the test in a fresh directory holding an empty cache/, with every
// packet the client sends captured and the game state as at start-up.
class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory carries the test's name, so a cache file written by one test is not found
        // by another.
        run_dir.enter(std::string("network-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        session_client_reset();
        sent_packets.clear();
        // Hooked up last, after the reset and the clear, so the record starts empty for the test's
        // own packets.
        network_send_hook = capture_send;
    }
    void TearDown() override {
        // The hook is a global pointer and would otherwise stay in place for tests that do not use
        // this fixture.
        network_send_hook = nullptr;
        run_dir.leave();
    }

    // SetUp enters it and TearDown leaves it, so relative paths such as cache/0D0C0B0A.vxl resolve
    // inside it during the test.
    TestDir run_dir;
};

// ---------------------------------------------------------------- addresses

TEST(NetworkAddress, Forms) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // A host without a dot is a decimal number whose lowest byte is the first part of the address:
    // 16777343 is 127 + 1 * 2^24, which gives 127.0.0.1. Letters count as no digits, so
    // "localhost" becomes 0. Without a port the result is 32887, and text before the scheme or
    // after the port is ignored.
    const Case cases[] = {
        {"kzr://127.0.0.1", "127.0.0.1", 32887},
        {"kzr://16777343:32888", "127.0.0.1", 32888},
        {"kzr://localhost", "0.0.0.0", 32887}, // no dot: read as a number
        {"kzr://4294967295:1", "255.255.255.255", 1},
        {"-kzr://10.0.0.2:0", "10.0.0.2", 0}, // the command line's leading dash
        {"kzr://play.example.org:65535", "play.example.org", 65535},
        {"join kzr://1.2.3.4:5 now", "1.2.3.4", 5},
    };
    for (const Case& c : cases) {
        NetworkAddress a{};
        ASSERT_EQ(network_parse_address(c.text, &a), 1) << c.text;
        EXPECT_STREQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }

    // With ".b" the host is two characters longer than NETWORK_HOST_SIZE. It has to be refused
    // outright, since a shortened name would point to some other host.
    const std::string long_host = "kzr://" + std::string(NETWORK_HOST_SIZE, 'a') + ".b:1";
    // In turn: no scheme, one slash missing, a port one above the 16-bit range, an empty port, a
    // word for a port, a negative port, and the host that does not fit.
    for (const char* bad : {"127.0.0.1:32887", "kzr:/1.2.3.4", "kzr://1.2.3.4:65536", "kzr://1.2.3.4:",
                            "kzr://1.2.3.4:port", "kzr://1.2.3.4:-1", long_host.c_str()}) {
        NetworkAddress a{};
        EXPECT_EQ(network_parse_address(bad, &a), 0) << bad;
    }
}

// A host with no address fails once, with one line, rather than once for each
// protocol version tried.
TEST_F(NetworkTest, AnUnresolvableHostIsReportedOnce) {
    network_init();
    events_register(packet_handlers);
    // Created before the connect, so that its lines are there to be counted. 999 is no valid
    // address part, and the dots keep the host from being read as a number, so it goes to name
    // lookup and fails there.
    LogCapture log;
    EXPECT_EQ(network_connect("kzr://999.1.1.1:32887"), 0);
    EXPECT_EQ(log.count("Could not resolve 999.1.1.1"), 1) << log.text();
    // The failure has to show in the polled state as well as in the return value, because callers
    // of network_connect_start have only the state to go by.
    EXPECT_EQ(network_connect_state(), NETWORK_CONNECT_FAILED);
    EXPECT_FALSE(gamestate.connected);
}

TEST_F(NetworkTest, ConnectWithoutSchemeFailsAtOnce) {
    network_init();
    events_register(packet_handlers);
    // The steady clock does not jump when the system time is set, so the limit below measures only
    // the call. Staying under 100 ms shows that no connection timeout was waited out.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(network_connect("127.0.0.1:32887"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_STREQ(gamestate.center_message.text, ""); // no attempt, so no "No response"
    EXPECT_FALSE(gamestate.connected);
}

// ---------------------------------------------------------------- map cache names

TEST(MapCache, NameSpellsTheCrcBytesLowestFirst) {
    // The name holds eight upper-case hex digits, two for each byte, starting with the lowest:
    // 0x0A0B0C0D is spelled 0D, 0C, 0B, 0A.
    char name[MAP_CACHE_NAME_SIZE];
    map_cache_name(0x0A0B0C0D, name);
    EXPECT_STREQ(name, "cache/0D0C0B0A.vxl");
    map_cache_name(0x12345678, name);
    EXPECT_STREQ(name, "cache/78563412.vxl");
    // The lowest byte is zero here and has to keep both its digits; a name without the padding
    // would be two characters short.
    map_cache_name(0xFFFFFF00, name);
    EXPECT_STREQ(name, "cache/00FFFFFF.vxl");
}

// ---------------------------------------------------------------- inflating

TEST(MapInflate, GrowsPastItsFirstGuessAndRefusesBadStreams) {
    // 20 MiB of one byte shrink a thousandfold: far past the first guess of
    // 8 times the stream, so the room has to double several times.
    std::vector<uint8_t> plain(20u << 20, 0x5A);
    // Two odd bytes, one near the start and one at the very end, so that a part lost or misplaced
    // when the buffer grows shows up in the comparison.
    plain[12345] = 1;
    plain.back() = 2;
    std::vector<uint8_t> stream = zlib_compress(plain);
    // Guards the premise of the test: eight times the stream is under a quarter of the 20 MiB, so
    // two doublings still fall short and at least three are needed.
    ASSERT_LT(stream.size() * 8, plain.size() / 4);

    InflatedMap out;
    ASSERT_TRUE(map_inflate(stream.data(), stream.size(), &out));
    ASSERT_EQ(out.length, plain.size());
    EXPECT_EQ(memcmp(out.data, plain.data(), out.length), 0);
    map_inflated_release(&out);
    // Releasing also clears the pointer, which is what lets the same struct serve the refused
    // calls below.
    EXPECT_EQ(out.data, nullptr);

    // A zlib stream ends in a 4-byte checksum, so cutting 5 bytes removes all of it and the last
    // byte of the compressed data too.
    std::vector<uint8_t> truncated(stream.begin(), stream.end() - 5);
    EXPECT_FALSE(map_inflate(truncated.data(), truncated.size(), &out));
    std::vector<uint8_t> corrupt = stream;
    corrupt[0] ^= 0xFF; // zlib header
    EXPECT_FALSE(map_inflate(corrupt.data(), corrupt.size(), &out));
    EXPECT_FALSE(map_inflate(stream.data(), 0, &out));
    // After all the refusals the struct still holds no memory, so a caller has nothing to free
    // when map_inflate returns false.
    EXPECT_EQ(out.data, nullptr);
}

// Tests both sides of the limit with the same zero bytes: a stream that inflates to exactly
// MAP_TRANSFER_MAX_INFLATED is accepted, and one that inflates to a single byte more is refused.
TEST(MapInflate, StopsAtTheLargestPossibleMap) {
    // Zero pages from calloc cost no memory while the compressor reads them.
    const size_t limit = MAP_TRANSFER_MAX_INFLATED;
    uint8_t* zeros = static_cast<uint8_t*>(calloc(limit + 1, 1));
    ASSERT_NE(zeros, nullptr);
    // Level 1 is the quickest, which matters for an input this large; zeros shrink well at any
    // level.
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    // Sized for the longer of the two inputs, so one buffer serves both rounds. Only the first n
    // bytes belong to the current stream.
    std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(c, limit + 1));
    for (size_t size : {limit, limit + 1}) {
        size_t n = libdeflate_zlib_compress(c, zeros, size, stream.data(), stream.size());
        ASSERT_GT(n, 0u);
        InflatedMap out;
        bool ok = map_inflate(stream.data(), n, &out);
        if (size == limit) {
            ASSERT_TRUE(ok) << "a stream of exactly the limit inflates";
            EXPECT_EQ(out.length, limit);
        } else {
            EXPECT_FALSE(ok) << "one byte more is refused";
        }
        // Called for the refused stream too, where there is nothing to free, so releasing has to
        // work on an empty result.
        map_inflated_release(&out);
    }
    libdeflate_free_compressor(c);
    free(zeros);
}

// ---------------------------------------------------------------- the download, packet by packet

std::vector<uint8_t> map_start(uint32_t size, const uint32_t* crc = nullptr, const char* name = "") {
    // Builds a map announcement as it comes off the wire, id byte first. With a null crc it is the
    // short form that carries only the size; with one it is the longer form that also carries the
    // checksum and the name.
    PacketMapStart start{};
    start.map_size = size;
    start.has_crc = crc != nullptr;
    start.crc32 = crc ? *crc : 0;
    // snprintf cuts a name that is too long and still ends it with a NUL, so the field stays a
    // proper string.
    snprintf(start.name, sizeof start.name, "%s", name);
    std::vector<uint8_t> bytes;
    packet_encode(start, bytes);
    return bytes;
}

// Does the job of the network's dispatch: the first byte picks the handler and the handler gets
// the rest. The packet must not be empty, and events_register must have filled the table first.
void feed(const std::vector<uint8_t>& packet) { packet_handlers[packet[0]](packet.data() + 1, packet.size() - 1); }

// Calls the chunk reader directly, with no id byte in front. The last piece is whatever remains:
// 2500 bytes in pieces of 1000 go in as 1000, 1000 and 500. A piece of 0 would never advance, so
// it has to be at least 1.
void feed_chunks(const std::vector<uint8_t>& stream, size_t piece) {
    for (size_t at = 0; at < stream.size(); at += piece)
        read_PacketMapChunk(stream.data() + at, std::min(piece, stream.size() - at));
}

// Feeds the transfer by hand, with no server. A test announces a map, passes pieces to the reader,
// and calls map_transfer_finish itself where a session would receive the state packet.
class MapTransferTest : public NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        network_init();
        events_register(packet_handlers); // the table holds the transfer's readers
        // Set by hand, since there is no real connection. Without it the client would not send the
        // cache answer that these tests look for.
        gamestate.connected = true;
    }

    // Picks out only the cache answers, so that other packets the client may send do not disturb
    // the comparisons.
    std::vector<SentPacket> map_cached_packets() {
        std::vector<SentPacket> out;
        for (const SentPacket& p : sent_packets)
            if (p.id == PACKET_MAP_CACHED) out.push_back(p);
        return out;
    }
};

TEST_F(MapTransferTest, DownloadInPiecesOfEverySize) {
    std::vector<uint8_t> vxl = noisy_map();
    std::vector<uint8_t> stream = zlib_compress(vxl);
    // One byte more than 1 MiB, so this single piece is larger than the whole first buffer and
    // growing has to allow for the piece's size.
    const size_t big = (1u << 20) + 1;
    ASSERT_GT(stream.size(), 1000 + big + 4096) << "the stream must outgrow the first 1 MiB of room";
    // Marks a slot as taken, so that the announcement has something to clear.
    players[7].connected = 1;

    feed(map_start(static_cast<uint32_t>(stream.size())));
    EXPECT_TRUE(gamestate.map_loading);
    EXPECT_EQ(gamestate.map_size, stream.size());
    EXPECT_EQ(players[7].connected, 0) << "a new map empties every player slot";
    EXPECT_TRUE(map_cached_packets().empty()) << "the 4-byte start names no map to look up";

    // A small piece, one piece larger than 1 MiB, then many small ones.
    read_PacketMapChunk(stream.data(), 1000);
    read_PacketMapChunk(stream.data() + 1000, big);
    feed_chunks(std::vector<uint8_t>(stream.begin() + 1000 + big, stream.end()), 4096);
    EXPECT_EQ(gamestate.map_received, stream.size());

    map_transfer_finish();
    // Both sides have been through the store's encoder, so equal bytes mean equal maps even if the
    // original stream was encoded differently.
    EXPECT_EQ(client_map_bytes(), canonical(vxl));
}

TEST_F(MapTransferTest, CacheHitAnnouncesItAndIgnoresTheDownload) {
    std::vector<uint8_t> cached = tower_map(5, 6, 3, 0x00FF00);
    // This number is not the checksum of the tower. The file is found by its name alone, which
    // lets the test pair any map with any value.
    const uint32_t crc = 0x0A0B0C0D;
    // The file has to be there before the announcement, which is when it is looked up. The stream
    // is a temporary and closes at the end of the statement, so all its bytes are written by then.
    std::ofstream("cache/0D0C0B0A.vxl", std::ios::binary)
        .write(reinterpret_cast<const char*>(cached.data()), static_cast<std::streamsize>(cached.size()));

    feed(map_start(1234, &crc, "island"));
    EXPECT_TRUE(gamestate.map_from_cache);
    // Exactly one answer goes out, and its single payload byte is 1 for a map found in the cache.
    EXPECT_EQ(map_cached_packets(), (std::vector<SentPacket>{{PACKET_MAP_CACHED, {1}}}));
    EXPECT_EQ(client_map_bytes(), canonical(cached)) << "the cached map is in place at once";

    // Whatever the server sends anyway is not installed.
    feed_chunks(zlib_compress(tower_map(50, 50, 20)), 512);
    map_transfer_finish();
    EXPECT_EQ(client_map_bytes(), canonical(cached));
}

TEST_F(MapTransferTest, CacheMissAndDamagedCacheFileAnnounceZero) {
    // The first value has no file at all, and the second names the half file written below. The
    // client has to treat both alike: answer 0 and take the download.
    const uint32_t crc = 0x11223344, damaged_crc = 0x55667788;
    std::vector<uint8_t> cut = tower_map(1, 1, 1);
    cut.resize(cut.size() / 2);
    // The name is 0x55667788 spelled lowest byte first.
    std::ofstream("cache/88776655.vxl", std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));

    // Both rounds use the same download, so in the second one the cache answer and the flag are
    // the main proof that the damaged file was passed over.
    for (const uint32_t* c : {&crc, &damaged_crc}) {
        sent_packets.clear();
        std::vector<uint8_t> vxl = tower_map(30, 40, 4);
        feed(map_start(0, c, "town"));
        EXPECT_FALSE(gamestate.map_from_cache);
        EXPECT_EQ(map_cached_packets(), (std::vector<SentPacket>{{PACKET_MAP_CACHED, {0}}}));
        feed_chunks(zlib_compress(vxl), 1 << 14);
        map_transfer_finish();
        EXPECT_EQ(client_map_bytes(), canonical(vxl)) << "the download replaces the map";
    }

    // Without a connection nothing is said.
    sent_packets.clear();
    // The flag alone decides this: the announcement is handled as before, but no answer is sent.
    gamestate.connected = false;
    feed(map_start(0, &crc));
    EXPECT_TRUE(map_cached_packets().empty());
}

TEST_F(MapTransferTest, BrokenTransfersKeepThePreviousMap) {
    // Taken before anything is fed; each failure below has to leave exactly these bytes in place.
    const std::vector<uint8_t> before = client_map_bytes();
    std::vector<uint8_t> stream = zlib_compress(tower_map(9, 9, 9));

    // Pieces without an announced map, and a state packet without a transfer.
    feed_chunks(stream, 1000);
    // Pieces that arrive before any announcement are dropped and not counted, so they cannot
    // become the start of a later transfer.
    EXPECT_EQ(gamestate.map_received, 0u);
    map_transfer_finish();
    EXPECT_EQ(client_map_bytes(), before);

    // A stream cut short, and one with a flipped byte: the player is told.
    feed(map_start(0));
    read_PacketMapChunk(stream.data(), stream.size() - 10);
    map_transfer_finish();
    EXPECT_EQ(client_map_bytes(), before);
    EXPECT_STREQ(gamestate.center_message.text, "The map download was cut short; the map is not loaded");
    // Clears the message of the cut stream, so that the next check sees only what the damaged one
    // reports.
    gamestate_reset();
    feed(map_start(0));
    std::vector<uint8_t> flipped = stream;
    // One changed bit in the middle leaves the length and the zlib header intact, so the fault can
    // only come out while inflating or at the checksum.
    flipped[flipped.size() / 2] ^= 0x40;
    feed_chunks(flipped, 1000);
    map_transfer_finish();
    EXPECT_EQ(client_map_bytes(), before);
    EXPECT_STREQ(gamestate.center_message.text, "The map download is damaged; the map is not loaded");
    EXPECT_EQ(gamestate.center_message.color, COLOR_RED);
}

TEST_F(MapTransferTest, MapsThatDoNotLoadCompletelyAreReported) {
    const std::vector<uint8_t> good = tower_map(9, 9, 9);
    std::vector<uint8_t> padded = good, cut = good;
    padded.insert(padded.end(), 1u << 20, 0); // a map followed by a megabyte of zeros
    cut.resize(cut.size() / 2);
    // All three streams inflate without error; the difference lies in the map data inside. That is
    // why these messages speak of the map, while those of the broken transfers speak of the
    // download.
    struct Case {
        const char* name;
        const std::vector<uint8_t>* vxl;
        const char* message; // "" when the map loads cleanly
    } cases[] = {
        {"whole", &good, ""},
        {"data past the last column", &padded, "The downloaded map holds data past its end"},
        {"cut in half", &cut, "The downloaded map is damaged; only part of it is shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the message of the case before, without which the check for an empty one would
        // mean little.
        gamestate_reset();
        std::vector<uint8_t> stream = zlib_compress(*c.vxl);
        feed(map_start(12345)); // an announced size that is off is only logged
        feed_chunks(stream, 8192);
        map_transfer_finish();
        EXPECT_STREQ(gamestate.center_message.text, c.message);
        // Compares the address, not the contents: only the whole map is checked byte by byte, the
        // other two only by their message.
        if (c.vxl == &good) {
            EXPECT_EQ(client_map_bytes(), canonical(good));
        }
    }
}

TEST_F(MapTransferTest, CollectsNoMoreThanTheLargestPossibleStream) {
    const std::vector<uint8_t> before = client_map_bytes();
    std::vector<uint8_t> stream = zlib_compress(tower_map(9, 9, 9));
    feed(map_start(0));
    // A complete, valid stream goes in first, so that the map at the end stays unchanged because
    // the transfer was refused and not because its beginning was bad.
    feed_chunks(stream, stream.size());
    std::vector<uint8_t> filler(16u << 20, 0);
    // Adds 16 MiB at a time while a whole piece still fits, which leaves less than one piece of
    // room below the limit.
    while (gamestate.map_received + filler.size() <= MAP_TRANSFER_MAX_COMPRESSED)
        read_PacketMapChunk(filler.data(), filler.size());
    const uint32_t kept = gamestate.map_received;
    read_PacketMapChunk(filler.data(), filler.size()); // this one passes the limit
    // The refusal lasts: after the piece that was too much, even a single byte is dropped.
    read_PacketMapChunk(filler.data(), 1);
    EXPECT_EQ(gamestate.map_received, kept) << "nothing is collected past the limit";
    map_transfer_finish();
    EXPECT_EQ(client_map_bytes(), before) << "a refused transfer installs nothing";
}

// ---------------------------------------------------------------- movement packets

class MovementTest : public NetworkTest {
  protected:
    static constexpr uint8_t ID = 3;
    // A reference into the global player table, so what a test sets here is what
    // network_send_movement reads.
    Player& me = players[ID];

    void SetUp() override {
        NetworkTest::SetUp();
        player_reset_all();
        // Forgets what earlier tests sent. The sender compares the player against this record, so
        // old values would make changes look as if they had already gone out.
        movement_sent = MovementSent{};
        tools_reset(); // the fire bits last sent
        gamestate.connected = true;
        gamestate.in_game = true;
        gamestate.local_player_id = ID;
        me.alive = 1;
        me.connected = 1;
        me.team = 0;
        me.held_tool = TOOL_GUN;
        // World frame with y upwards: height 20 travels as map z = 63 - 20 = 43, and world z
        // becomes map y.
        const float pos[3] = {100, 20, 200}, facing[3] = {1, 0, 0};
        memcpy(me.pos, pos, sizeof pos);
        memcpy(me.orientation, facing, sizeof facing);
        // The first call sends the whole state; the steps start from there.
        network_send_movement(10.0f);
        // Drops the packets of that first call. From here on, a step reports only what changed
        // since t = 10.
        sent_packets.clear();
    }

    // Ids of what one step sends.
    std::vector<uint8_t> step(float now) {
        // Emptied first, so both the returned ids and a later last() cover this one step only.
        sent_packets.clear();
        network_send_movement(now);
        std::vector<uint8_t> ids;
        for (const SentPacket& p : sent_packets) ids.push_back(p.id);
        return ids;
    }
    // The newest packet with this id from the latest step, or null if there was none. The pointer
    // goes into sent_packets, so it must not be kept past the next step.
    const SentPacket* last(uint8_t id) {
        for (auto it = sent_packets.rbegin(); it != sent_packets.rend(); ++it)
            if (it->id == id) return &*it;
        return nullptr;
    }
};

using Ids = std::vector<uint8_t>;

TEST_F(MovementTest, InputFireAndToolChangesGoOutOnceWithSprintHoldingFire) {
    EXPECT_EQ(step(10.1f), Ids{}) << "nothing changed";

    me.input_keys = INPUT_FORWARD | INPUT_JUMP;
    EXPECT_EQ(step(10.2f), Ids{PACKET_INPUT_DATA});
    // The payload is the player's id followed by the whole key byte, not only the bits that
    // changed.
    EXPECT_EQ(last(PACKET_INPUT_DATA)->payload, (std::vector<uint8_t>{ID, INPUT_FORWARD | INPUT_JUMP}));
    EXPECT_EQ(step(10.3f), Ids{});

    // Fire while sprinting waits until the sprint ends; only bits 0 and 1 travel.
    me.input_keys |= INPUT_SPRINT;
    me.input_buttons = BUTTON_PRIMARY | 0x80;
    // The sprint key itself goes out at once; the trigger is held back and not counted as sent,
    // which is why it still follows when the sprint ends.
    EXPECT_EQ(step(10.4f), Ids{PACKET_INPUT_DATA});
    EXPECT_EQ(step(10.5f), Ids{});
    me.input_keys &= ~INPUT_SPRINT;
    EXPECT_EQ(step(10.6f), (Ids{PACKET_INPUT_DATA, PACKET_WEAPON_INPUT}));
    EXPECT_EQ(last(PACKET_WEAPON_INPUT)->payload, (std::vector<uint8_t>{ID, BUTTON_PRIMARY}));
    me.input_buttons = BUTTON_PRIMARY; // a bit that does not travel changed
    EXPECT_EQ(step(10.7f), Ids{});

    // A press and release inside one sprint sends nothing at all.
    me.input_keys |= INPUT_SPRINT;
    step(10.8f);
    me.input_buttons = 0;
    step(10.9f);
    me.input_buttons = BUTTON_PRIMARY;
    me.input_keys &= ~INPUT_SPRINT;
    // The trigger is compared with the bits last sent, which are still BUTTON_PRIMARY from before
    // the sprint. It is pressed again by now, so nothing differs and only the key change goes out.
    EXPECT_EQ(step(11.0f), Ids{PACKET_INPUT_DATA});

    me.held_tool = TOOL_SPADE;
    EXPECT_EQ(step(11.1f), Ids{PACKET_SET_TOOL});
    EXPECT_EQ(last(PACKET_SET_TOOL)->payload, (std::vector<uint8_t>{ID, TOOL_SPADE}));
    EXPECT_EQ(step(11.2f), Ids{});
}

TEST_F(MovementTest, PositionAtMostOnceASecondAndOnlyWhenMoved) {
    // The setup sent the position at t = 10.
    me.pos[0] += 1;
    EXPECT_EQ(step(10.5f), Ids{});
    EXPECT_EQ(step(11.0f), Ids{}) << "exactly one second is not more than one";
    // At 11.01 more than a second has passed, and the move of one block made before 10.5 is still
    // waiting. Holding a position back delays it but does not lose it.
    EXPECT_EQ(step(11.01f), Ids{PACKET_POSITION_DATA});
    PacketPositionData sent{};
    const SentPacket* p = last(PACKET_POSITION_DATA);
    ASSERT_TRUE(packet_decode(p->payload.data(), p->payload.size(), sent));
    EXPECT_FLOAT_EQ(sent.pos[0], 101);
    EXPECT_FLOAT_EQ(sent.pos[1], 200);
    EXPECT_FLOAT_EQ(sent.pos[2], 63 - 20) << "map frame: z grows downwards";

    // The rule looks at the squared distance from the last position sent, so two seconds without a
    // packet do not make a small move count.
    me.pos[2] += 0.09f; // 0.0081 squared: too little
    EXPECT_EQ(step(13.0f), Ids{});
    me.pos[2] += 0.02f; // 0.0121 from the last one sent
    // The distance is 0.09 + 0.02 = 0.11 from the position last sent, not 0.02 from the last step,
    // so small moves add up. The step at 13.0 sent nothing and so did not restart the second.
    EXPECT_EQ(step(13.1f), Ids{PACKET_POSITION_DATA});
}

TEST_F(MovementTest, PositionsNeverGoOutSoonerThanServersAccept) {
    // Walking every frame for 10 s, with the server setting the position now and then.
    std::vector<float> times;
    // 600 frames at 60 a second cover t = 10 to 20.
    for (int frame = 1; frame <= 600; frame++) {
        const float now = 10 + frame / 60.0f;
        me.pos[0] += 0.1f;
        // A correction every 45 frames, or 0.75 s, comes more often than the client's own
        // positions may go out, so it falls within their waiting time again and again.
        if (frame % 45 == 0) {
            std::vector<uint8_t> bytes;
            // The same conversion as in sending: world z goes into map y, and map z is 63 minus
            // the height. The position is two blocks back along x, as when a server pulls a player
            // back.
            const float corrected[3] = {me.pos[0] - 2, me.pos[2], 63 - me.pos[1]};
            packet_encode(PacketPositionData{{corrected[0], corrected[1], corrected[2]}}, bytes);
            read_PacketPositionData(bytes.data() + 1, bytes.size() - 1);
        }
        // The call to step has to come first, since it fills sent_packets; last then tells whether
        // a position was among what it sent.
        if (!step(now).empty() && last(PACKET_POSITION_DATA)) times.push_back(now);
    }
    // Makes sure enough positions went out for the gaps to mean something; with one or none the
    // loop below would check nothing.
    ASSERT_GE(times.size(), 8u);
    for (size_t i = 1; i < times.size(); i++) EXPECT_GT(times[i] - times[i - 1], 0.7f) << i;
}

TEST_F(MovementTest, OrientationAtMostEvery120thOfASecondPastHalfADegree) {
    // Sets a level direction of length 1, turned from +x towards +z by the given angle.
    auto turn = [&](float degrees) {
        float a = degrees * 3.14159265f / 180;
        me.orientation[0] = std::cos(a);
        me.orientation[1] = 0;
        me.orientation[2] = std::sin(a);
    };
    turn(1);
    // 0.005 s is less than 1/120 s, about 0.0083 s, while 0.009 s in the next step is more.
    EXPECT_EQ(step(10.005f), Ids{}) << "too soon after the last one";
    EXPECT_EQ(step(10.009f), Ids{PACKET_ORIENTATION_DATA});
    turn(1.4f);
    EXPECT_EQ(step(10.1f), Ids{}) << "0.4 degrees is too little";
    turn(1.6f);
    // The angle counts from the direction last sent: 1.6 is 0.6 degrees from 1.0, though only 0.2
    // from the step before.
    EXPECT_EQ(step(10.2f), Ids{PACKET_ORIENTATION_DATA});

    me.orientation[0] = 0;
    me.orientation[1] = 1; // looking straight up: world +y is map -z
    me.orientation[2] = 0;
    step(10.3f);
    PacketOrientationData sent{};
    const SentPacket* p = last(PACKET_ORIENTATION_DATA);
    // last returns null when nothing went out, and the next line would read through it.
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(packet_decode(p->payload.data(), p->payload.size(), sent));
    EXPECT_FLOAT_EQ(sent.orientation[2], -1);
}

TEST_F(MovementTest, NothingWhileDeadSpectatingOutOfGameOrDisconnected) {
    float now = 20;
    for (int c = 0; c < 4; c++) {
        // Every field differs from what was last sent.
        me.input_keys = static_cast<uint8_t>(INPUT_LEFT << c);
        me.input_buttons = static_cast<uint8_t>(c % 3 + 1);
        me.held_tool = c % 2 ? TOOL_SPADE : TOOL_BLOCK;
        // The moves add up over the rounds, so the position is ever farther from the one last
        // sent.
        me.pos[0] += 5;
        me.orientation[0] = -1;
        if (c == 0) me.alive = 0;
        if (c == 1) me.team = TEAM_SPECTATOR;
        if (c == 2) gamestate.in_game = false;
        if (c == 3) gamestate.connected = false;
        // Two seconds pass in every round, so neither the position's nor the orientation's time
        // limit can be the reason for the silence.
        EXPECT_EQ(step(now += 2), Ids{}) << "case " << c;
        // Puts all four conditions back, so that each round blocks sending through exactly one of
        // them.
        me.alive = 1;
        me.team = 0;
        gamestate.in_game = true;
        gamestate.connected = true;
    }
    // The blocked steps must not have recorded their values as sent, or some of these five would
    // be missing. The list also fixes the order in which one step sends them.
    EXPECT_EQ(step(now += 2), (Ids{PACKET_INPUT_DATA, PACKET_WEAPON_INPUT, PACKET_SET_TOOL, PACKET_POSITION_DATA,
                                   PACKET_ORIENTATION_DATA}))
        << "every change goes out once allowed again";
}

// ---------------------------------------------------------------- sessions against the local server

class SessionTest : public NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        ASSERT_TRUE(session_client_open());
    }
    // The client is closed before the base class removes the hook and leaves the directory. The
    // server may be null here, when a test started none or destroyed its own.
    void TearDown() override {
        session_client_close(server);
        NetworkTest::TearDown();
    }

    void start(ServerOptions options = {}) {
        std::string error;
        server = session_server_start(options, &error);
        ASSERT_NE(server, nullptr) << error;
        address = session_address(server);
    }

    template <typename Done> bool pump(Done done, float seconds = 5) { return session_pump(done, seconds); }

    // Connects and waits for the map and the game state.
    void connect_and_load() {
        // A failed ASSERT leaves only this helper; the calling test goes on with whatever state
        // there is.
        ASSERT_EQ(network_connect(address.c_str()), 1);
        // Both conditions are needed: before the announcement nothing is loading yet, so the flag
        // alone would end the wait at once.
        ASSERT_TRUE(pump([] { return gamestate.map_size > 0 && !gamestate.map_loading; })) << "no map arrived";
        // Read only after the wait, because the server assigns the number and it arrives with the
        // game state.
        id = gamestate.local_player_id;
    }

    ServerPlayer server_view() {
        ServerPlayer p;
        // Each call asks the server afresh, so inside a pump condition the answer changes as
        // packets arrive.
        EXPECT_TRUE(server_player(server, id, &p));
        return p;
    }

    template <typename Packet> void send(const Packet& packet) { session_send(packet); }

    // Searches within the lines, because the chat may show a sender in front of the text.
    bool chat_shows(const std::string& text) {
        for (const MessageLine& line : gamestate.chat_lines)
            if (strstr(line.text, text.c_str())) return true;
        return false;
    }

    Server* server = nullptr;
    std::string address;
    uint8_t id = 0;
};

TEST_F(SessionTest, Version3DownloadsAndInstallsTheServersMap) {
    start();
    connect_and_load();
    EXPECT_TRUE(gamestate.connected);
    EXPECT_EQ(server_view().protocol_version, 3);
    EXPECT_EQ(server_view().map_cached, -1) << "without a CRC nothing is looked up";
    for (const SentPacket& p : sent_packets) EXPECT_NE(p.id, PACKET_MAP_CACHED);
    EXPECT_EQ(client_map_bytes(), canonical(server_map_vxl(server)));
    // Two places are added because the statistics may move on one second during the download. The
    // sum has to exceed the map's own bytes, since the id bytes count too.
    EXPECT_GT(gamestate.net_stats[0].bytes_received + gamestate.net_stats[1].bytes_received, gamestate.map_received);
}

TEST_F(SessionTest, RefusedVersion3FallsBackTo4AndTheCacheIsUsedOnReconnect) {
    ServerOptions options;
    // Set before the start, so that the very first attempt is refused and the client has to try
    // again with the other version.
    options.refuse_version_3 = true;
    start(options);
    connect_and_load();
    EXPECT_EQ(server_view().protocol_version, 4);
    // The version 4 announcement carries a checksum, and with an empty cache the client answers 0;
    // compare the -1 above, where no answer came at all.
    EXPECT_EQ(server_view().map_cached, 0);
    const std::vector<uint8_t> served = canonical(server_map_vxl(server));
    EXPECT_EQ(client_map_bytes(), served);

    // A different map under the served map's name shows that a cache hit
    // installs the file and inflates nothing the server sends.
    char name[MAP_CACHE_NAME_SIZE];
    // Uses the client's own naming for the checksum the server announces, so the file written
    // below is the one it will look for.
    map_cache_name(server_map_crc32(server), name);
    std::vector<uint8_t> cached = tower_map(7, 8, 12);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(cached.data()), static_cast<std::streamsize>(cached.size()));

    connect_and_load(); // already connected: the old session ends first
    EXPECT_EQ(server_player_count(server), 1) << "the first connection was closed";
    EXPECT_TRUE(gamestate.map_from_cache);
    EXPECT_EQ(server_view().map_cached, 1);
    EXPECT_EQ(client_map_bytes(), canonical(cached));
}

TEST_F(SessionTest, ConnectingGoesOnWhileTheFramesRun) {
    start();
    network_timeouts.watch_ms = 2000; // room for the server's first packets on a loaded machine
    ASSERT_TRUE(network_connect_start(address.c_str()));
    EXPECT_EQ(network_connect_state(), NETWORK_CONNECT_PENDING) << "starting returns before the connect event";
    int frames = 0;
    bool read_while_watching = false;
    // The condition runs once for each frame, so it also serves to count the frames and to notice
    // packets read while the state is still pending.
    ASSERT_TRUE(pump([&] {
        frames++;
        if (network_packets_received > 0 && network_connect_state() == NETWORK_CONNECT_PENDING)
            read_while_watching = true;
        return network_connect_state() != NETWORK_CONNECT_PENDING;
    }));
    EXPECT_EQ(network_connect_state(), NETWORK_CONNECT_DONE);
    EXPECT_TRUE(gamestate.connected);
    EXPECT_GT(frames, 10) << "the connect event and the refusal watch took frames, not one blocking call";
    EXPECT_TRUE(read_while_watching) << "the server's packets are read during the refusal watch";

    // Not an address: refused at once.
    EXPECT_FALSE(network_connect_start("127.0.0.1"));
    EXPECT_EQ(network_connect_state(), NETWORK_CONNECT_FAILED);
}

TEST_F(SessionTest, SilentPortGivesNoResponse) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // The zeroed port makes the system choose a free one at bind; getsockname below reads back
    // which one it was.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    getsockname(sock, reinterpret_cast<sockaddr*>(&at), &size);

    // Short, so the test need not wait out the normal timeout. The socket is bound but never read,
    // so no attempt gets an answer.
    network_timeouts.connect_ms = 200;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(network_connect(("kzr://127.0.0.1:" + std::to_string(ntohs(at.sin_port))).c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << "two attempts of 200 ms";
    EXPECT_FALSE(gamestate.connected);
    EXPECT_STREQ(gamestate.center_message.text, "No response");
    EXPECT_EQ(gamestate.center_message.color, COLOR_RED);
    EXPECT_EQ(gamestate.center_message.duration, 3);
    close(sock);
}

TEST_F(SessionTest, DisconnectShowsTheServersReasonOrTheTableText) {
    start();
    connect_and_load();
    ASSERT_TRUE(server_kick(server, id, "Go away"));
    // The condition never holds, so the pump runs until the session ends or three seconds are
    // over; the checks after it show that the session did end.
    EXPECT_FALSE(pump([] { return false; }, 3)) << "the kick must end the session";
    EXPECT_FALSE(gamestate.connected);
    EXPECT_FALSE(gamestate.in_game);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_STREQ(gamestate.center_message.text, "Go away") << "the reason text wins over \"Kicked\"";
    EXPECT_EQ(gamestate.center_message.duration, 10);

    connect_and_load();
    server_destroy(server);
    // TearDown passes this pointer on, so it must not keep pointing to the destroyed server.
    server = nullptr;
    EXPECT_FALSE(pump([] { return false; }, 3));
    // No reason text comes with this end, so the message is taken from the table; it also replaces
    // the one left by the kick.
    EXPECT_STREQ(gamestate.center_message.text, "Server shutdown");
}

// Time for network_clock that moves only when a test sets it, so the one-second steps can be
// placed exactly.
float manual_now = 0;
float manual_clock() { return manual_now; }

TEST_F(SessionTest, StatisticsMoveOnOnceASecondAndCountWhatIsSent) {
    start();
    connect_and_load();
    // Switched over only once the map is in; connecting and loading still ran on the usual clock.
    network_clock = manual_clock;
    manual_now = 1000;
    network_update(); // a step: the clock jumped
    manual_now = 1000.5f;
    const uint8_t text[] = {1, 2, 3, 4, 5};
    // Five payload bytes and the id make the 6 expected below.
    network_send(200, text, sizeof text);
    NetStatsSample current = gamestate.net_stats[0];
    EXPECT_EQ(current.bytes_sent, 6u) << "the id byte counts";

    network_update();
    EXPECT_EQ(gamestate.net_stats[0].bytes_sent, 6u) << "no step after half a second";
    // A copy, taken before the step, because the step moves this sample on and starts a new one in
    // its place.
    current = gamestate.net_stats[0];
    manual_now = 1001;
    network_update();
    EXPECT_EQ(gamestate.net_stats[1].bytes_sent, current.bytes_sent) << "the second in progress moved back one place";
    EXPECT_EQ(gamestate.net_stats[0].bytes_sent, 0u);
    EXPECT_GT(gamestate.net_stats[0].round_trip, 0u);
}

TEST_F(SessionTest, ChatGoesOutAndComesBack) {
    start();
    connect_and_load();
    send(PacketChatMessage{id, CHAT_ALL, "hello over there"});
    EXPECT_TRUE(pump([&] { return chat_shows("hello over there"); }));
    ASSERT_FALSE(sent_packets.empty());
    // The capture holds the packets as handed to the sender, so the last byte of the newest one is
    // the end of the chat text.
    EXPECT_EQ(sent_packets.back().payload.back(), 0) << "the text travels with its NUL";
}

TEST_F(SessionTest, JoinedPlayersInputReachesTheServer) {
    start();
    connect_and_load();
    PacketExistingPlayer join{};
    join.player_id = id;
    join.team = 0;
    join.held_tool = TOOL_GUN;
    snprintf(join.name, sizeof join.name, "tester");
    send(join);
    // Movement goes out only while in_game is set, so the changes below have to wait for the
    // spawn.
    ASSERT_TRUE(pump([] { return gamestate.in_game; })) << "no spawn";

    // Writing to the slot is enough: the frames run by the pump notice the difference and send it.
    players[id].input_keys = INPUT_FORWARD | INPUT_CROUCH;
    EXPECT_TRUE(pump([&] { return server_view().input_keys == (INPUT_FORWARD | INPUT_CROUCH); }));
    players[id].held_tool = TOOL_SPADE;
    EXPECT_TRUE(pump([&] { return server_view().tool == TOOL_SPADE; }));
}

TEST_F(SessionTest, HostileServerPacketsLeaveTheClientRunning) {
    start();
    connect_and_load();
    const uint32_t before = network_packets_received;

    std::vector<std::vector<uint8_t>> packets;
    uint32_t state = 99;
    // The shift takes the upper half of the state, whose bits vary better than the low ones. With
    // the fixed seed a failing packet comes again on the next run.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    // Four packets for each of the 256 ids, known or not: the bare id and three with 0 to 39
    // random bytes.
    for (int packet_id = 0; packet_id < 256; packet_id++) {
        packets.push_back({uint8_t(packet_id)}); // the id alone
        for (int k = 0; k < 3; k++) {
            std::vector<uint8_t> p{uint8_t(packet_id)};
            size_t n = next() % 40;
            for (size_t i = 0; i < n; i++) p.push_back(uint8_t(next()));
            packets.push_back(p);
        }
    }
    // Values out of range in packets of the right length.
    packets.push_back({PACKET_SET_TOOL, id, 200});
    packets.push_back({PACKET_CREATE_PLAYER, 255, 9, 7, 0, 0, 0x80, 0x7F, 0, 0, 0x80, 0xFF, 0, 0, 0xC0, 0x7F, 'x'});
    packets.push_back({PACKET_WORLD_UPDATE, 1, 2, 3, 4, 5, 6, 7});
    packets.push_back({PACKET_EXT_INFO, 200, 1});
    packets.push_back({PACKET_STATE_DATA, id, 1, 2, 3});
    // A map of absurd size that never comes, then a state packet ending it.
    packets.push_back({PACKET_MAP_START, 0xFF, 0xFF, 0xFF, 0xFF});
    packets.push_back({PACKET_MAP_CHUNK, 0x78, 0x9C, 0xFF, 0xFF, 0xFF});
    // A well-formed state packet with the client's real id closes the transfer begun above, so the
    // client has to cope with finishing a map that never came.
    std::vector<uint8_t> state_packet;
    PacketStateData st{};
    st.player_id = id;
    packet_encode(st, state_packet);
    packets.push_back(state_packet);

    for (const std::vector<uint8_t>& p : packets) ASSERT_TRUE(server_send_raw(server, id, p.data(), p.size()));
    // Counts from the value taken before the flood. Packets the client rejects count as well, so
    // the number can reach the full total.
    ASSERT_TRUE(pump([&] { return network_packets_received - before >= packets.size(); }, 10))
        << "every packet is received and counted, and the connection holds";
    EXPECT_TRUE(gamestate.connected);

    // Still talking: a chat line goes out and comes back.
    send(PacketChatMessage{id, CHAT_ALL, "still here"});
    EXPECT_TRUE(pump([&] { return chat_shows("still here"); }));
}

// A hostile server's flood of map chunks in 1 KiB pieces, far more than ENet
// keeps in flight: a whole map, then one that inflates past the largest
// possible map. The first is read one packet a frame (the budget at its
// smallest) and still completes, so acknowledgements go out while the budget
// holds the rest back; the second is refused and the map before it stays.
TEST_F(SessionTest, FloodOfMapChunksIsReadWithinTheBudget) {
    start();
    connect_and_load();
    const std::vector<uint8_t> vxl = noisy_map();
    // One byte above the limit; as zeros it shrinks to a stream small enough to send.
    std::vector<uint8_t> zeros(MAP_TRANSFER_MAX_INFLATED + 1, 0);
    // The order matters: the first case installs the noisy map, and the second has to leave that
    // same map in place, so both end with the same comparison.
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        size_t budget;
        const char* message; // "" when the map is installed
    } cases[] = {
        {"a whole map", zlib_compress(vxl), 1, ""},
        {"past the largest map", zlib_compress(zeros), NETWORK_FRAME_BYTES,
         "The map download is damaged; the map is not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> flood = {map_start(static_cast<uint32_t>(c.stream.size()))};
        // Each packet is the chunk id and up to 1024 bytes of the stream; the end is clamped, so
        // the last piece may be shorter.
        for (size_t at = 0; at < c.stream.size(); at += 1024) {
            flood.push_back({PACKET_MAP_CHUNK});
            flood.back().insert(flood.back().end(), c.stream.begin() + at,
                                c.stream.begin() + std::min(at + 1024, c.stream.size()));
        }
        PacketStateData st{};
        st.player_id = id;
        // Adds an empty packet and encodes the state packet into it. Coming last, it is what makes
        // the client finish the transfer.
        flood.emplace_back();
        packet_encode(st, flood.back());
        ASSERT_GT(flood.size(), 100u);

        gamestate.center_message = {};
        const uint32_t before = network_packets_received;
        for (const std::vector<uint8_t>& p : flood) ASSERT_TRUE(server_send_raw(server, id, p.data(), p.size()));
        // Narrowed only after the connection is up and the flood is handed over, so just the
        // reading of the flood runs under it. Even a budget of 1 byte lets one packet through in
        // each frame, or nothing would ever move.
        network_frame_bytes = c.budget;
        uint32_t last = before, most_a_frame = 0;
        const bool done = pump(
            [&] {
                // The condition runs once a frame, so the difference from the last count is what
                // that frame read.
                most_a_frame = std::max(most_a_frame, network_packets_received - last);
                last = network_packets_received;
                // The count alone is not enough: the loading has to be over as well before the map
                // and the message can be judged.
                return network_packets_received - before >= flood.size() && !gamestate.map_loading;
            },
            60);
        // Put back before the assertion, which may leave the test, so the small budget does not
        // carry over to later ones.
        network_frame_bytes = NETWORK_FRAME_BYTES;
        ASSERT_TRUE(done) << "the flood is read and the connection holds";
        if (c.budget == 1) {
            EXPECT_EQ(most_a_frame, 1u) << "no frame reads past its budget";
        }
        EXPECT_STREQ(gamestate.center_message.text, c.message);
        EXPECT_EQ(client_map_bytes(), canonical(vxl)) << "installed, and kept through the refused one";
    }
    send(PacketChatMessage{id, CHAT_ALL, "after the flood"});
    EXPECT_TRUE(pump([&] { return chat_shows("after the flood"); }));
}

} // namespace
