// JSON through nlohmann-json behind a small typed-access layer, and the
// readers of the server browser's documents: the server list, the news, the
// newest version text and a LAN server's answer.
//
// Every document comes from the network. A member of the wrong type counts as
// absent; texts are cut to their fields; a document nested deeper than
// JSON_MAX_DEPTH is refused before it is parsed; bytes that are not UTF-8 are
// replaced, so one bad name does not lose the whole list.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Json = nlohmann::json;

inline constexpr int JSON_MAX_DEPTH = 64;
inline constexpr size_t NEWS_MAX_ITEMS = 16;         // the news panel's one row of columns
inline constexpr size_t NEWS_MAX_IMAGE_BYTES = 1 << 20; // a decoded news picture
inline constexpr const char* CLIENT_VERSION = "v0.1.5";

// ---- Typed access ------------------------------------------------------------

// Parses text (a leading UTF-8 byte-order mark is skipped). False, with *out
// left null, for broken JSON or a document nested too deeply.
bool json_parse(const char* text, size_t length, Json* out);

bool json_is_array(const Json& value);
bool json_is_object(const Json& value);
size_t json_array_length(const Json& array); // 0 for anything but an array
const Json* json_array_element(const Json& array, size_t index); // null past the end
const Json* json_member(const Json& object, const char* name);   // null when absent or not an object
// The member's text cut to size - 1 bytes; false (and "" written) when it is absent or not a string.
bool json_member_string(const Json& object, const char* name, char* out, size_t size);
// The member's number; `fallback` when it is absent or not a number.
double json_member_number(const Json& object, const char* name, double fallback);

// ---- Documents -------------------------------------------------------------------

// One row of the server browser.
struct ServerEntry {
    int32_t players_current;
    int32_t players_max;
    char name[32];
    char map[21];
    char game_mode[8];
    int32_t ping; // milliseconds; -1 = not measured
    char identifier[32]; // the server's kzr:// address
    char country[4];     // "LAN" for LAN servers
    uint8_t from_lan;    // found by the LAN search rather than listed
};

struct NewsEntry {
    std::string caption; // at most 64 characters
    std::string url;     // at most 127
    float tile_size = 0;
    int32_t color = 0;   // byte 0 red, byte 1 green, byte 2 blue
    std::vector<uint8_t> image; // the PNG file, Base64-decoded; empty if it was not valid Base64
};

// A JSON array of server objects. Elements that are not objects are skipped;
// missing numbers are 0, missing texts empty; ping is -1. False (and no rows)
// when the document is not an array.
bool json_read_server_list(const char* text, size_t length, std::vector<ServerEntry>* out);
// A JSON array of news objects, at most NEWS_MAX_ITEMS of them. False when the
// document is not an array.
bool json_read_news(const char* text, size_t length, std::vector<NewsEntry>* out);
// A LAN server's answer object; false when it is not a JSON object. The
// identifier and country are left to the caller.
bool json_read_lan_answer(const char* text, size_t length, ServerEntry* out);
// True when the newest version text differs from CLIENT_VERSION in any byte.
bool json_read_version(const char* text, size_t length);

// Standard Base64 ('=' padding allowed, no other characters); false on
// anything else or when the result would pass `limit` bytes.
bool json_base64_decode(const std::string& text, size_t limit, std::vector<uint8_t>* out);
