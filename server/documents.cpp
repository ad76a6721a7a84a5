/*
 * Turns a server's details into compact JSON texts and draws its map as a PNG. Names are cut to
 * fixed lengths, the values go into a JSON object, and dump writes it out, bare or inside a
 * one-element array. The picture is made separately: the news builder takes PNG bytes as an
 * argument and embeds them as base64. Nothing is kept between calls.
 */
#include "documents.h"

#include "server_map.h"

#include <lodepng.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Counts bytes, so a multi-byte character may be split at the limit; dump then replaces the broken
// tail.
std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Names may hold any 8-bit characters; broken UTF-8 is replaced, never thrown at.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string identifier(const std::string& host, int port) { return "kzr://" + host + ":" + std::to_string(port); }

} // namespace

std::string documents_lan_answer(const ServerInfo& info) {
    json j = {
        {"name", cut(info.name, 31)},
        {"game_mode", cut(info.game_mode, 7)},
        {"map", cut(info.map, 20)},
        {"players_current", info.players_current},
        {"players_max", info.players_max},
    };
    return dump(j);
}

std::string documents_server_list(const ServerInfo& info, const std::string& host) {
    json entry = {
        {"name", cut(info.name, 31)},
        {"identifier", identifier(host, info.port)},
        {"map", cut(info.map, 20)},
        {"game_mode", cut(info.game_mode, 7)},
        {"country", "LAN"},
        {"players_current", info.players_current},
        {"players_max", info.players_max},
    };
    return dump(json::array({entry}));
}

std::string documents_news(const ServerInfo& info, const std::string& host, const std::vector<uint8_t>& png) {
    json item = {
        {"caption", cut("Practise on " + info.map, 64)},
        {"url", identifier(host, info.port)},
        {"tilesize", 1.0},
        {"color", 0xFFFFFF},
        {"image", documents_base64(png.data(), png.size())},
    };
    return dump(json::array({item}));
}

// The size must lie between 1 and MAP_WIDTH: zero would divide by zero, and a larger one makes
// step 0, so all pixels would read the same column. An encoding failure gives an empty vector.
std::vector<uint8_t> documents_map_picture(const ServerMap* map, unsigned size) {
    std::vector<uint8_t> rgb(size_t(size) * size * 3);
    const unsigned step = MAP_WIDTH / size;
    for (unsigned py = 0; py < size; py++)
        for (unsigned px = 0; px < size; px++) {
            // The half step samples the middle of each square: with step 4, pixel 3 reads map
            // column 14.
            int x = int(px * step + step / 2), y = int(py * step + step / 2);
            int z = server_map_ground(map, x, y);
            uint32_t c = server_map_color(map, x, y, z);
            // Higher ground is drawn lighter, so that the hills show.
            float light = 0.75f + 0.5f * float(MAP_DEPTH - 1 - z) / float(MAP_DEPTH);
            uint8_t* p = &rgb[(size_t(py) * size + px) * 3];
            for (int k = 0; k < 3; k++) {
                float v = float(c >> (16 - 8 * k) & 0xFF) * light;
                // Lightening can pass 255, as 240 * 1.2 = 288 does, and that would not fit the
                // byte.
                p[k] = uint8_t(v > 255 ? 255 : v);
            }
        }
    std::vector<unsigned char> png;
    if (lodepng::encode(png, rgb, size, size, LCT_RGB) != 0) png.clear();
    return png;
}

std::string documents_base64(const uint8_t* data, size_t length) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < length) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < length) v |= data[i + 2];
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        // One leftover byte gives two characters and two '=', so 0x4D alone becomes "TQ=="; two
        // leftover bytes give three characters and one '='.
        out += i + 1 < length ? ALPHABET[v >> 6 & 63] : '=';
        out += i + 2 < length ? ALPHABET[v & 63] : '=';
    }
    return out;
}
