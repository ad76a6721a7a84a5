// What the server says about itself outside the game: the LAN discovery
// answer, and the server-list, version and news documents of its HTTP port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ServerMap;

struct ServerInfo {
    std::string name;
    std::string game_mode; // "ctf" or "tc"
    std::string map;
    int players_current = 0;
    int players_max = 0;
    int port = 0; // the game port
};

// The client's version; the version document says it so that no update is offered.
inline constexpr const char DOCUMENTS_VERSION[] = "v0.1.5";

// The JSON object answering "HELLOLAN". Texts are cut to what the browser keeps,
// so the answer always fits its 512-byte receive buffer.
std::string documents_lan_answer(const ServerInfo& info);
// A JSON array with this server in it, reachable at kzr://host:port.
std::string documents_server_list(const ServerInfo& info, const std::string& host);
// A JSON array of one news item: a picture of the map that joins this server when clicked.
std::string documents_news(const ServerInfo& info, const std::string& host, const std::vector<uint8_t>& png);

// The map seen from above, as a PNG of size x size pixels.
std::vector<uint8_t> documents_map_picture(const ServerMap* map, unsigned size);
std::string documents_base64(const uint8_t* data, size_t length);
