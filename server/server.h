// The local game server: one ENet host on UDP that speaks the game protocol,
// answers "HELLO" / "HELLOLAN" discovery datagrams on the same port, and
// optionally serves the server-list, version and news documents over HTTP.
//
// The server is also a library: tests start it in-process on a free port,
// drive it one pass at a time or on a background thread, and make it send raw
// bytes to a client. All game state belongs to whichever thread runs
// server_service; every other function here may be called from any thread
// (they take the server's lock, and sends and kicks are queued and carried
// out by the next service pass).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int SERVER_DEFAULT_PORT = 32887;
inline constexpr int SERVER_MAX_PLAYERS = 256;
inline constexpr int SERVER_MAX_NAME = 16; // characters of a player name

enum ServerMode { SERVER_MODE_CTF = 0, SERVER_MODE_TC = 1 };

struct ServerOptions {
    int port = SERVER_DEFAULT_PORT; // UDP game port; 0 picks a free port
    std::string map_path;           // a VXL file; empty means a generated map
    uint32_t seed = 1;              // for the generated map
    std::string name = "Tarnwick practice server";
    int mode = SERVER_MODE_CTF;
    int max_players = 32;      // 1 .. SERVER_MAX_PLAYERS
    int http_port = -1;        // -1 no HTTP, 0 a free port
    bool refuse_version_3 = false; // refuse connect data 3 with "Wrong protocol"
    int respawn_seconds = 8;   // after a death
    int map_cached_wait_ms = 2000; // how long a version-4 client may take to say whether it has the map
    // The clock of the game rules (reloads, fire rates, block intervals, respawns, restocks), in seconds;
    // null is the steady clock. Tests put their own in.
    double (*clock)() = nullptr;
};

struct Server;

// A copy of one player slot, for assertions and the console.
struct ServerPlayer {
    bool connected = false; // an ENet peer holds the slot
    bool ready = false;     // the map and the game state have been sent
    bool joined = false;    // the client sent its join request
    bool alive = false;
    uint8_t id = 0;
    int protocol_version = 0;   // connect data: 3 or 4
    int8_t team = -1;           // 0, 1, -1 spectator
    uint8_t weapon = 0;
    uint8_t tool = 2;
    uint8_t color[3] = {111, 111, 111}; // red, green, blue
    uint32_t kills = 0;
    uint8_t input_keys = 0;
    uint8_t input_buttons = 0;
    float pos[3] = {0, 0, 0};         // map frame
    float orientation[3] = {1, 0, 0}; // map frame
    // The inventory of this life, counted by the server.
    uint8_t health = 100;
    uint8_t blocks = 50;
    uint8_t grenades = 3;
    uint8_t ammo_clip = 0;
    uint8_t ammo_reserve = 0;
    char name[SERVER_MAX_NAME + 1] = {};
    // What the client said about itself.
    bool version_received = false;
    uint8_t client_letter = 0;
    uint8_t client_version[3] = {0, 0, 0};
    std::string client_text;
    bool extensions_received = false;
    std::vector<std::pair<uint8_t, uint8_t>> extensions; // id, version
    int map_cached = -1; // -1 not answered, else the value of PacketMapCached
};

// What made server_create fail.
enum ServerError { SERVER_OK, SERVER_ERROR_OPTIONS, SERVER_ERROR_MAP, SERVER_ERROR_NETWORK };

// Life cycle. server_create loads or generates the map, binds the game port
// (and the HTTP port) and returns null with a readable message in *error (and
// the kind of failure in *kind) on failure.
Server* server_create(const ServerOptions& options, std::string* error, ServerError* kind = nullptr);
void server_destroy(Server* server); // stops the thread, says "Server shutdown" to every client
int server_port(const Server* server);
int server_http_port(const Server* server); // -1 without HTTP

// One pass: waits up to timeout_ms for traffic, then handles everything that
// arrived, the queued sends and kicks, and the periodic world updates.
// Do not call it while the background thread runs.
void server_service(Server* server, int timeout_ms);
bool server_run_thread(Server* server); // false if already running
void server_stop(Server* server);       // stops and joins the thread

// Commands, queued for the service pass. False when no client holds the slot.
// bytes is a whole game packet (id byte first), sent reliably on channel 0.
bool server_send_raw(Server* server, uint8_t player_id, const uint8_t* bytes, size_t length);
// Sends the reason as a system chat line from player 255, then disconnects
// the client with reason 10 ("Kicked").
bool server_kick(Server* server, uint8_t player_id, const char* reason);
// A system chat line to everyone.
void server_say(Server* server, const char* text);
// Puts a player in the game at a map-frame position and tells its client.
bool server_move_player(Server* server, uint8_t player_id, const float pos[3]);
// Loads a VXL file (false with a readable message when it cannot be read) and
// then, in the next pass, sends it to everyone in the game, who keep their ids
// and join again; clients still downloading the old map are disconnected.
bool server_change_map(Server* server, const char* path, std::string* error);

// Read access.
bool server_player(const Server* server, uint8_t id, ServerPlayer* out);
int server_player_count(const Server* server); // connected clients
// The map as served now: its VXL bytes and their CRC-32.
std::vector<uint8_t> server_map_vxl(const Server* server, uint32_t* crc32 = nullptr);
uint32_t server_map_crc32(const Server* server);
const char* server_map_name(const Server* server);
// The colour 0x00RRGGBB of a map cell (map frame); false for air or outside.
bool server_map_block(const Server* server, int x, int y, int z, uint32_t* color = nullptr);

// ---- clients in the same process, without a network (tests and fuzzing) ----

// The clock of the connection: the map-cache wait, world updates and movement
// ticks, in seconds; a steady clock unless set (the game rules read
// ServerOptions::clock).
extern double (*server_clock)();

// What the server sends a local client: each whole game packet, id byte
// first, handed over during the call that sends it. It must not call back
// into the server.
typedef void (*ServerLocalReceive)(void* user, uint8_t player_id, const uint8_t* bytes, size_t length);

// A client that takes a slot as an ENet connection with connect data `version`
// would, and whose packets go through the same handlers. Returns its player id,
// or -1 when it was refused (a wrong version, a full server). Like
// server_service, these must not run beside the background thread.
int server_local_connect(Server* server, uint32_t version, ServerLocalReceive receive, void* user);
// One packet from a local client, id byte first.
void server_local_packet(Server* server, uint8_t player_id, const uint8_t* bytes, size_t length);
// The local client leaves, as an ENet disconnect would tell.
void server_local_disconnect(Server* server, uint8_t player_id);

// The map as it is now, with its change marks, for comparing maps between passes.
struct ServerMap;
const ServerMap* server_map_state(const Server* server);
// Puts back the map the server was created with (only the chunks that
// changed, unless the map was replaced) and starts its spawn points over, so
// that one server can serve many short sessions alike. Clients still
// connected keep the map they have.
void server_restore_map(Server* server);
