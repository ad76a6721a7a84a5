// The main menu and server browser: the screen the client starts on and
// returns to after a game.
//
//   the list        server_list under server_list_lock, orders, ping results
//   requests        refresh, the list with its back-off, version, news
//   joining         local map files and kzr:// addresses
//   the frame       news panel, address row, server table, the two notices
#include "base/assets.h" // COUNTRY_CODES: sorted, index i is flag i of the atlas
#include "ui/hud.h"

#include "base/config.h"
#include "base/file.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/gamestate.h"
#include "game/player.h"
#include "net/http.h"
#include "net/network.h"
#include "net/ping.h"
#include "render/chunk.h"
#include "render/texture.h"
#include "ui/ui.h"
#include "world/map.h"

#include <GL/glew.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Holds every known server, from the fetched list and from LAN answers alike. Writers take
// server_list_lock, change the rows and raise list_generation; drawing works from the copy in
// row_cache, so the lock is held for a copy at most and not while widgets are laid out.
std::vector<ServerEntry> server_list;
std::mutex server_list_lock;
ServerBrowser serverlist = {0, false, false, {}, 5, 0};

namespace {

constexpr float RETRY_FIRST_SECONDS = 5;
constexpr float RETRY_MAX_SECONDS = 60;
// News picture i has id 32 + i and flag i has id 64 + i, so one integer tells serverlist_images
// which picture a widget wants.
constexpr int ICON_JOIN = 16, ICON_WAIT = 17, ICON_NEWS = 32, ICON_NO_FLAG = 63, ICON_FLAG = 64;


// One news tile. The texture belongs to the item and is released by hand in free_news; erasing an
// item any other way has to release it first.
struct NewsItem {
    Texture texture;
    std::string caption;
    std::string url;
    // Width of the tile as a multiple of its height: 2 makes it twice as wide as high.
    float tile_size;
    // Caption colour with red in the lowest byte, then green, then blue.
    int32_t color;
};

enum SortOrder { SORT_DEFAULT, SORT_PLAYERS, SORT_NAME, SORT_MAP, SORT_MODE, SORT_PING };

std::vector<NewsItem> news;
// A null request pointer means nothing is in flight. The poll functions release a finished request
// and set its pointer back to null, which is what lets the next one start.
HttpRequest* list_request = nullptr;
HttpRequest* version_request = nullptr;
HttpRequest* news_request = nullptr;

// Raised under the lock by every change of server_list, so the frame copies
// and filters the rows only after one.
std::atomic<uint64_t> list_generation{1};

// What the table shows: the rows that pass the filter, copied out of the list.
struct RowCache {
    // Starts below list_generation's initial 1, so the first refresh_row_cache copies the list
    // even with an empty filter.
    uint64_t generation = 0;
    std::string filter;
    // Kept apart from rows.size() so that a filter matching nothing is not mistaken for a list
    // that has not arrived.
    int total = 0; // rows in the list, filtered or not
    std::vector<ServerEntry> rows;
};
RowCache row_cache;

// A join asked for during the frame, made once the frame's widgets are done.
struct PendingJoin {
    bool wanted = false;
    std::string address, name;
};
// Holds one join at most; a later click in the same frame replaces an earlier one.
PendingJoin pending_join;

// ---------------------------------------------------------------- the list

bool default_before(const ServerEntry& a, const ServerEntry& b) {
    // LAN servers come first, then more players, then lower ping, then name. An unmeasured ping is
    // negative, so among equal player counts it sorts ahead of the measured ones.
    bool a_lan = strcmp(a.country, "LAN") == 0, b_lan = strcmp(b.country, "LAN") == 0;
    if (a_lan != b_lan) return a_lan;
    if (a.players_current != b.players_current) return a.players_current > b.players_current;
    if (a.ping != b.ping) return a.ping < b.ping;
    return strcmp(a.name, b.name) < 0;
}

// Called with the lock held.
void sort_list(int order) {
    // Builds a comparator for the text at a byte offset inside ServerEntry. This works only for
    // character arrays stored in the struct itself; a pointer or std::string member would be read
    // as raw bytes. strcmp puts capitals before small letters.
    auto by_text = [](size_t offset) {
        return [offset](const ServerEntry& a, const ServerEntry& b) {
            return strcmp(reinterpret_cast<const char*>(&a) + offset, reinterpret_cast<const char*>(&b) + offset) < 0;
        };
    };
    // The sorts are stable, so ties keep their previous order: sorting by name and then by players
    // leaves equally full servers in name order.
    switch (order) {
    case SORT_PLAYERS:
        std::stable_sort(server_list.begin(), server_list.end(),
                         [](const ServerEntry& a, const ServerEntry& b) { return a.players_current > b.players_current; });
        break;
    case SORT_NAME: std::stable_sort(server_list.begin(), server_list.end(), by_text(offsetof(ServerEntry, name))); break;
    case SORT_MAP: std::stable_sort(server_list.begin(), server_list.end(), by_text(offsetof(ServerEntry, map))); break;
    case SORT_MODE:
        std::stable_sort(server_list.begin(), server_list.end(), by_text(offsetof(ServerEntry, game_mode)));
        break;
    case SORT_PING:
        std::stable_sort(server_list.begin(), server_list.end(),
                         [](const ServerEntry& a, const ServerEntry& b) { return a.ping < b.ping; });
        break;
    default: std::stable_sort(server_list.begin(), server_list.end(), default_before); break;
    }
    // Every sort publishes the list, so code that edits rows and then sorts needs no increment of
    // its own.
    list_generation++;
}

// For callers that do not hold the lock. server_list_lock is not recursive, so code already
// holding it must call sort_list directly.
void sort_list_locked(int order) {
    std::lock_guard lock(server_list_lock);
    sort_list(order);
}

// Plain case-sensitive substring search over four fields; an empty filter passes every row.
bool matches(const ServerEntry& e, const char* filter) {
    return !filter[0] || strstr(e.name, filter) || strstr(e.identifier, filter) || strstr(e.map, filter) ||
           strstr(e.game_mode, filter);
}

// Runs twice a frame: before the window title, which needs the total, and again in server_table,
// after the address box may have changed the filter.
void refresh_row_cache() {
    // The unlocked read makes the usual frame, in which nothing changed, cost no lock.
    uint64_t generation = list_generation.load();
    if (generation == row_cache.generation && row_cache.filter == serverlist.address_text) return;
    std::lock_guard lock(server_list_lock);
    // Read again under the lock, because the list may have changed since the check above; the
    // number stored then belongs to exactly the rows copied below.
    row_cache.generation = list_generation.load();
    row_cache.filter = serverlist.address_text;
    row_cache.total = static_cast<int>(server_list.size());
    row_cache.rows.clear();
    for (const ServerEntry& entry : server_list)
        if (matches(entry, serverlist.address_text)) row_cache.rows.push_back(entry);
}

// ---------------------------------------------------------------- requests

std::string document_url(const char* scheme, const char* host, const char* path) {
    return std::string(scheme) + host + path;
}

// Returns null when the request cannot even be started. The list then goes through the retry
// delay, while version and news wait for the next refresh.
HttpRequest* start_request(const std::string& url) {
    HttpRequest* request = http_get(url.c_str());
    if (!request) log_warn("Could not request %s", url.c_str());
    return request;
}

// Overwrites list_request without releasing it, so callers first make sure that it is null.
void start_list_request() {
    list_request = start_request(document_url("http://", settings.serverlist_host, "/serverlist.json"));
}

// A list that cannot be had is asked for again later, each time waiting
// twice as long up to a minute, instead of once every frame.
void schedule_list_retry(const char* why) {
    log_warn("Server list failed (%s); trying again in %.0f s", why, serverlist.retry_delay);
    serverlist.retry_time = hud_clock() + serverlist.retry_delay;
    // Successive failures wait 5, 10, 20, 40 and then 60 seconds. Only a completed list sets the
    // delay back to 5.
    serverlist.retry_delay = std::min(serverlist.retry_delay * 2, RETRY_MAX_SECONDS);
}

void free_news() {
    for (NewsItem& item : news) texture_release(&item.texture);
    news.clear();
}

void read_news(const HttpRequest* request) {
    free_news();
    std::vector<NewsEntry> entries;
    json_read_news(request->response_data.data(), request->response_size, &entries);
    for (const NewsEntry& entry : entries) {
        // Starts out empty, so an entry without an image keeps texture id 0, which
        // serverlist_images answers with no picture.
        NewsItem item = {};
        item.caption = entry.caption;
        item.url = entry.url;
        item.tile_size = entry.tile_size;
        item.color = entry.color;
        // An entry whose picture is missing or unreadable is still added, and keeps its caption
        // and its link.
        if (!entry.image.empty() && texture_create_memory(&item.texture, entry.image.data(), entry.image.size()))
            texture_filter_linear(item.texture.texture_id);
        else
            log_warn("News item \"%s\" has no usable picture", item.caption.c_str());
        news.push_back(std::move(item));
    }
    // Set even when the document held no entries, so later refreshes do not ask for the news
    // again.
    serverlist.news_loaded = true;
}

// The numeric address of a kzr:// identifier, without a name lookup (which
// would hold up the frame); false for host names.
bool identifier_address(const char* identifier, ENetAddress* out) {
    NetworkAddress address;
    if (!strstr(identifier, "kzr://") || !network_parse_address(identifier, &address)) return false;
    // This ENet call accepts only dotted numeric addresses and returns non-zero for anything else,
    // which is how host names are turned away without a lookup.
    if (enet_address_set_host_ip(out, address.host) != 0) return false;
    out->port = address.port;
    return true;
}

// Collects the rows still without a ping into a table keyed by address and port, and hands it to
// the ping code with serverlist_ping_result as the callback. The table is not touched or freed
// here afterwards.
void post_pings() {
    auto* map = new PingMap;
    hashtable_create(map, 64);
    {
        std::lock_guard lock(server_list_lock);
        for (const ServerEntry& entry : server_list) {
            ENetAddress address;
            // Rows already measured are left out, and so are host names, whose ping stays shown as
            // "?".
            if (entry.ping >= 0 || !identifier_address(entry.identifier, &address)) continue;
            PingTarget target = {address.host, address.port, {}, 0};
            // The identifier travels with the target because serverlist_ping_result finds the row
            // again by comparing this text.
            snprintf(target.identifier, sizeof target.identifier, "%s", entry.identifier);
            hashtable_put(map, ping_key(address.host, address.port), target);
        }
    }
    // Posted after the lock is released, since the callback takes the same lock.
    ping_post(map, serverlist_ping_result);
}

// Parses before taking the lock, then swaps the listed rows in one locked step, so no frame can
// copy a half-replaced list.
void read_list(const HttpRequest* request) {
    std::vector<ServerEntry> fetched;
    json_read_server_list(request->response_data.data(), request->response_size, &fetched);
    int total = 0;
    // A negative player count means unknown and must not lower the sum: 12, -1 and 5 give 17.
    for (const ServerEntry& entry : fetched) total += std::max(entry.players_current, 0);
    {
        // Rows found on the LAN meanwhile stay; the listed ones are replaced.
        std::lock_guard lock(server_list_lock);
        std::erase_if(server_list, [](const ServerEntry& e) { return !e.from_lan; });
        server_list.insert(server_list.end(), fetched.begin(), fetched.end());
        sort_list(SORT_DEFAULT);
    }
    serverlist.players_total = total;
    log_info("Server list: %zu servers", fetched.size());
    // The list's rows are pinged afresh; the LAN search the refresh started may not have begun yet.
    ping_requests_clear();
    // Comes after the rows are in server_list, because both the targets and the later results are
    // matched against them.
    post_pings();
}

// Looks at the request once per frame and returns at once while it is pending. A failure leaves
// news_loaded false, so the next refresh tries again.
void poll_news() {
    if (!news_request) return;
    int status = http_process(news_request);
    if (status == HTTP_PENDING) return;
    if (status == HTTP_COMPLETED) read_news(news_request);
    else log_warn("News request failed: %s", news_request->error.c_str());
    http_release(news_request);
    news_request = nullptr;
}

void poll_version() {
    if (!version_request) return;
    int status = http_process(version_request);
    if (status == HTTP_PENDING) return;
    if (status == HTTP_COMPLETED) {
        log_info("newest game version: %s", version_request->response_data.c_str());
        log_info("current game version: %s", CLIENT_VERSION);
        // The parser's verdict decides whether update_window appears. A failed request leaves the
        // flag as it was.
        serverlist.update_available =
            json_read_version(version_request->response_data.data(), version_request->response_size);
    } else {
        log_warn("Version request failed: %s", version_request->error.c_str());
    }
    http_release(version_request);
    version_request = nullptr;
}

// Either waits for a scheduled retry or follows the request in flight, never both in one call.
void poll_list() {
    if (!list_request) {
        // A retry_time of 0 means that no retry is scheduled. It is cleared before the new
        // attempt, so the attempt happens once and not on every following frame.
        if (serverlist.retry_time > 0 && hud_clock() >= serverlist.retry_time) {
            serverlist.retry_time = 0;
            start_list_request();
            if (!list_request) schedule_list_retry("the request could not be made");
        }
        return;
    }
    int status = http_process(list_request);
    if (status == HTTP_PENDING) return;
    if (status == HTTP_COMPLETED) {
        read_list(list_request);
        serverlist.retry_delay = RETRY_FIRST_SECONDS;
    } else {
        // The error text belongs to the request, so it has to be used before the release below.
        schedule_list_retry(list_request->error.c_str());
    }
    http_release(list_request);
    list_request = nullptr;
}

// ---------------------------------------------------------------- joining

void set_title(const char* name) {
    char title[128];
    if (name && name[0]) snprintf(title, sizeof title, "Tarnwick %s - %s", CLIENT_VERSION, name);
    else snprintf(title, sizeof title, "Tarnwick %s", CLIENT_VERSION);
    hud_set_title(title);
}

// Loads a map from disk and enters the game screen without a server. On failure it logs, returns
// false and leaves the current screen in place.
bool open_map_file(const char* path) {
    size_t length = 0;
    char* data = file_try_load(path, &length);
    if (!data) {
        log_error("Could not read the map file %s", path);
        return false;
    }
    int ok = map_replace(reinterpret_cast<const uint8_t*>(data), length);
    // Freed before the result is checked, so both outcomes release the file's bytes.
    free(data);
    if (!ok) {
        log_error("%s is not a map file that can be read", path);
        return false;
    }
    // The chunks still describe the previous map until they are rebuilt.
    chunk_rebuild_all();
    Player& local = players[gamestate.local_player_id];
    local.pos[0] = 256;
    local.pos[1] = 63;
    local.pos[2] = 256;
    camera.mode = CAMERA_FIRST_PERSON;
    set_title(path);
    hud_change(&hud_ingame);
    return true;
}

// ---------------------------------------------------------------- the frame

int text_width(UiContext* ctx, const char* text) {
    return ctx->text_width(ctx->style->font, text, static_cast<int>(strlen(text)));
}

// Text height plus padding above and below. server_table relies on it matching the height of a
// default row, both for scrolling and for the square flag cell.
int control_height(UiContext* ctx) { return ctx->style->size.y + 2 * ctx->style->padding; }

void join_later(const char* address, const char* name) {
    // Copies both strings, since the row or text box they come from may change before the join is
    // made. A null name becomes empty and is turned back into null at the end of the frame.
    pending_join = {true, address, name ? name : ""};
}

void open_link(const std::string& url, const std::string& caption) {
    // Matches only at position 0, so a web link that merely contains the scheme further on still
    // goes to hud_open_url.
    if (url.rfind("kzr://", 0) == 0) join_later(url.c_str(), caption.c_str());
    else hud_open_url(url.c_str());
}

void news_panel(UiContext* ctx) {
    const int height = settings.yres;
    int row[] = {-1};
    ui_layout_row(ctx, 1, row, static_cast<int>(0.3f * height));
    ui_begin_panel(ctx, "News");
    // Picture height: the panel's 30 % of the window less 4.125 text lines. At a height of 900
    // with 16-pixel text that is 270 - 66 = 204.
    const float tile = 0.3f * height - 4.125f * ctx->text_height(ctx->style->font);
    int widths[UI_MAX_WIDTHS];
    // The widths array is fixed, so items beyond UI_MAX_WIDTHS are not drawn.
    int count = static_cast<int>(std::min<size_t>(news.size(), UI_MAX_WIDTHS));
    // At least one pixel, because widths of zero and below have a layout meaning of their own, as
    // the -1 for the rest of the row shows.
    for (int i = 0; i < count; i++) widths[i] = std::max(1, static_cast<int>(tile * news[i].tile_size));
    if (count > 0) ui_layout_row(ctx, count, widths, -1);
    for (int i = 0; i < count; i++) {
        const NewsItem& item = news[i];
        // The column keeps picture and caption stacked in one cell of the row.
        ui_layout_begin_column(ctx);
        int full[] = {-1};
        ui_layout_row(ctx, 1, full, std::max(1, static_cast<int>(tile)));
        if (ui_button_ex(ctx, nullptr, ICON_NEWS + i, UI_OPT_NOFRAME)) open_link(item.url, item.caption);
        ui_layout_row(ctx, 1, full, 0);
        // The panel leaves about four lines under the picture: a long caption wraps.
        const UiColor normal = ctx->style->colors[UI_COLOR_TEXT];
        // Unpacks the colour from its low byte upwards: 0xFF8040 gives red 64, green 128 and blue
        // 255.
        ctx->style->colors[UI_COLOR_TEXT] =
            ui_color(item.color & 0xFF, item.color >> 8 & 0xFF, item.color >> 16 & 0xFF, 255);
        ui_text(ctx, item.caption.c_str());
        // The style is shared by all widgets, so the old colour has to be restored before anything
        // else is drawn.
        ctx->style->colors[UI_COLOR_TEXT] = normal;
        ui_layout_end_column(ctx);
    }
    ui_end_panel(ctx);
}

// The text box serves two purposes: what is typed filters the table at once, and Enter or Join
// uses the same text as an address or map file path.
void address_row(UiContext* ctx) {
    const int join_width = 2 * text_width(ctx, "Join"), refresh_width = static_cast<int>(1.6f * text_width(ctx, "Refresh"));
    // The box takes what the buttons leave of the row.
    int widths[] = {-(join_width + refresh_width + 2 * ctx->style->spacing + 1), join_width, refresh_width};
    ui_layout_row(ctx, 3, widths, 0);
    bool join = ui_textbox(ctx, serverlist.address_text, sizeof serverlist.address_text) & UI_RES_SUBMIT;
    if (ui_button_ex(ctx, "Join", ICON_JOIN, UI_OPT_ALIGNRIGHT)) join = true;
    if (join) join_later(serverlist.address_text, nullptr);
    // The click has no effect while a list is still being fetched.
    if (ui_button_ex(ctx, "Refresh", ICON_WAIT, UI_OPT_ALIGNRIGHT) && !list_request) serverlist_refresh();
}

void table_header(UiContext* ctx, int panel_width) {
    // The fixed shares add up to 0.875 of the panel; Ping takes what is left. A panel 1000 wide
    // gives 120, 418, 220 and 117.
    int widths[] = {static_cast<int>(0.12f * panel_width), static_cast<int>(0.418f * panel_width),
                    static_cast<int>(0.22f * panel_width), static_cast<int>(0.117f * panel_width), -1};
    ui_layout_row(ctx, 5, widths, 0);
    const struct {
        const char* label;
        int order;
    } headers[] = {{"Players", SORT_PLAYERS}, {"Name", SORT_NAME}, {"Map", SORT_MAP}, {"Mode", SORT_MODE},
                   {"Ping", SORT_PING}};
    // The order is applied once and not remembered: the next list or ping result sorts by the
    // default again.
    for (const auto& header : headers)
        if (ui_button(ctx, header.label)) sort_list_locked(header.order);
}

// Green below 110 ms, yellow from 110 to 199, red from 200. The divisor f dims the colour along
// with the rest of the row: 2 turns 255 into 127.
UiColor ping_color(int ping, int f) {
    if (ping < 110) return ui_color(0, 255 / f, 0, 255);
    if (ping >= 200) return ui_color(255 / f, 0, 0, 255);
    return ui_color(255 / f, 255 / f, 0, 255);
}

// A cell of a row: its text in its colour on a button, so the whole row takes clicks.
bool row_cell(UiContext* ctx, const char* text, UiColor color, int opt) {
    const UiColor normal = ctx->style->colors[UI_COLOR_TEXT];
    ctx->style->colors[UI_COLOR_TEXT] = color;
    bool clicked = ui_button_ex(ctx, text, 0, opt);
    ctx->style->colors[UI_COLOR_TEXT] = normal;
    return clicked;
}

void table_row(UiContext* ctx, const ServerEntry& e, int index) {
    // Cells of different rows can carry the same text, so the row number is mixed into their
    // widget ids. It is the index in the filtered list, which scrolling does not change.
    ui_push_id(ctx, &index, sizeof index);
    int max = std::max(e.players_max, 0);
    // Empty and full servers are drawn at half brightness: 0/32 and 32/32 get grey 115, 12/32 gets
    // 230.
    int f = e.players_current == 0 || e.players_current >= max ? 2 : 1;
    UiColor grey = ui_color(230 / f, 230 / f, 230 / f, 255);
    char players[32], ping[16];
    if (e.players_current < 0) snprintf(players, sizeof players, "-");
    else snprintf(players, sizeof players, "%i/%i", e.players_current, e.players_max);
    if (e.ping < 0) snprintf(ping, sizeof ping, "?");
    else snprintf(ping, sizeof ping, "%ims", e.ping);
    int flag = serverlist_flag_index(e.country);

    bool clicked = row_cell(ctx, players, grey, UI_OPT_ALIGNCENTER);
    // The non-short-circuit |= matters here and below: each cell has to be laid out even when an
    // earlier one was clicked.
    clicked |= ui_button_ex(ctx, nullptr, flag < 0 ? ICON_NO_FLAG : ICON_FLAG + flag, 0) != 0;
    clicked |= row_cell(ctx, e.name, grey, 0);
    clicked |= row_cell(ctx, e.map, grey, 0);
    clicked |= row_cell(ctx, e.game_mode, grey, UI_OPT_ALIGNCENTER);
    clicked |= row_cell(ctx, ping, e.ping < 0 ? grey : ping_color(e.ping, f), UI_OPT_ALIGNCENTER);
    if (clicked) join_later(e.identifier, e.name);
    ui_pop_id(ctx);
}

// Space for rows that are scrolled out of sight: laid out, never drawn.
void skip_rows(UiContext* ctx, int count, int pitch) {
    // Without this, zero rows would ask for a negative height.
    if (count <= 0) return;
    int row[] = {-1};
    // The layout adds one spacing after the row, so it is taken off here: 10 rows at a pitch of 30
    // with spacing 4 ask for 296 and occupy 300.
    ui_layout_row(ctx, 1, row, count * pitch - ctx->style->spacing);
    ui_layout_next(ctx);
}

void server_table(UiContext* ctx) {
    int row[] = {-1};
    ui_layout_row(ctx, 1, row, -1);
    ui_begin_panel(ctx, "Servers");
    const UiContainer* panel = ui_get_current_container(ctx);
    const int panel_width = panel->body.w;
    table_header(ctx, panel_width);

    refresh_row_cache();
    // Tests the unfiltered total, so a filter that matches nothing shows an empty table instead of
    // this message.
    if (row_cache.total < 1) {
        ui_layout_row(ctx, 1, row, 0);
        ui_label(ctx, "Fetching servers...");
        ui_end_panel(ctx);
        return;
    }
    // Only the rows in view are drawn, so a list of thousands costs no more than a screenful.
    const int flag_width = control_height(ctx), spacing = ctx->style->spacing;
    const int pitch = control_height(ctx) + spacing;
    const int count = static_cast<int>(row_cache.rows.size());
    // The header takes up one pitch above row 0, hence the subtraction. With pitch 30, scroll 300
    // and a body 200 high, first is 270 / 30 = 9 and last is 500 / 30 + 1 = 17, so rows 9 to 16
    // are drawn. At scroll 0 the result of -1 is clamped to 0.
    const int first = std::clamp((panel->scroll.y - pitch) / pitch, 0, count);
    const int last = std::clamp((panel->scroll.y + panel->body.h) / pitch + 1, first, count);
    // The flag has a cell of its own, taken out of the share that the header gives to Name.
    int widths[] = {static_cast<int>(0.12f * panel_width), flag_width,
                    static_cast<int>(0.418f * panel_width) - flag_width - 2 * spacing,
                    static_cast<int>(0.22f * panel_width), static_cast<int>(0.117f * panel_width), -1};
    skip_rows(ctx, first, pitch);
    for (int i = first; i < last; i++) {
        ui_layout_row(ctx, 6, widths, 0);
        table_row(ctx, row_cache.rows[i], i);
    }
    // Keeps the content as high as the whole list, so the scroll range does not depend on which
    // rows are drawn.
    skip_rows(ctx, count - last, pitch);
    ui_end_panel(ctx);
}

void update_window(UiContext* ctx, float s) {
    if (!serverlist.update_available) return;
    const int w = static_cast<int>(350 * s), h = static_cast<int>(200 * s);
    // Centred across the window: at 800 wide and scale 1, x is (800 - 350) / 2 = 225.
    UiRect rect = {(settings.xres - w) / 2, static_cast<int>(200 * s), w, h};
    if (!ui_begin_window_ex(ctx, "NEW CLIENT VERSION AVAILABLE!", rect, UI_OPT_NOCLOSE | UI_OPT_NORESIZE)) return;
    ui_bring_to_front(ctx, ui_get_current_container(ctx)); // it keeps the focus over the list
    int row[] = {-1};
    ui_layout_row(ctx, 1, row, 0);
    const std::string page = document_url("https://", settings.project_host, "/qx");
    const std::string text = "Your game is outdated and should be updated immediately.\n\nDownload the new version at " + page;
    ui_text(ctx, text.c_str());
    int buttons[] = {static_cast<int>(1.5f * text_width(ctx, "Go to website")), -1};
    ui_layout_row(ctx, 2, buttons, 0);
    if (ui_button(ctx, "Go to website")) hud_open_url(page.c_str());
    // Hides the notice until another version check reports an update; a refresh starts one.
    if (ui_button(ctx, "Close")) serverlist.update_available = false;
    ui_end_window(ctx);
}

void disconnect_window(UiContext* ctx, float s) {
    const CenterMessage& message = gamestate.center_message;
    // The notice lives exactly as long as the centre message does, so it also shows the reason of
    // a join that failed from this screen.
    if (!(hud_clock() - message.start_time < message.duration)) return;
    const int w = static_cast<int>(300 * s), h = static_cast<int>(100 * s);
    UiRect rect = {(settings.xres - w) / 2, static_cast<int>(250 * s), w, h};
    if (!ui_begin_window_ex(ctx, "Disconnected from server", rect, UI_OPT_NORESIZE)) return;
    int widths[] = {text_width(ctx, "Reason:") + 2 * ctx->style->padding, -1};
    ui_layout_row(ctx, 2, widths, 0);
    ui_label(ctx, "Reason:");
    ui_label(ctx, message.text);
    ui_end_window(ctx);
}

void hud_serverlist_render(UiContext* ctx, float, float scale_y) {
    refresh_row_cache();
    char players[64];
    if (row_cache.total < 1) snprintf(players, sizeof players, "No servers");
    else snprintf(players, sizeof players, "%i players on %i servers", serverlist.players_total, row_cache.total);
    if (hud_menu_begin(ctx, &hud_serverlist, players)) {
        if (serverlist.news_loaded && settings.show_news) news_panel(ctx);
        address_row(ctx);
        server_table(ctx);
        ui_end_window(ctx);
    }
    update_window(ctx, scale_y);
    disconnect_window(ctx, scale_y);

    // Polled after drawing, so a result that arrives now is seen in the next frame.
    poll_news();
    poll_version();
    poll_list();

    // Joining can switch screens and replace the map, so it waits until every window above has
    // been closed.
    if (pending_join.wanted) {
        PendingJoin join = std::move(pending_join);
        // Moving leaves the wanted flag set, so it is reset explicitly, and before the join, to
        // make sure that one click joins once.
        pending_join = {};
        serverlist_join(join.address.c_str(), join.name.empty() ? nullptr : join.name.c_str());
    }
}

Texture* serverlist_images(int id, bool* keep_square) {
    *keep_square = id == ICON_JOIN || id == ICON_WAIT;
    switch (id) {
    case UI_ICON_CHECK: return &texture_ui_box_check;
    case UI_ICON_COLLAPSED: return &texture_ui_collapsed;
    case UI_ICON_EXPANDED: return &texture_ui_expanded;
    case ICON_JOIN: return &texture_ui_join;
    case ICON_WAIT: return &texture_ui_wait;
    default: break;
    }
    // Ids outside the loaded news, flags among them, normally fall through to null, as does an
    // item without a texture.
    int n = id - ICON_NEWS;
    if (n >= 0 && n < static_cast<int>(news.size()) && news[n].texture.texture_id) return &news[n].texture;
    return nullptr;
}

} // namespace

// Refresh is the screen's init, so entering the browser leaves any game and starts a new search.
HudScreen hud_serverlist = {
    .init = serverlist_refresh,
    .render_2d = hud_serverlist_render,
    .ui_images = serverlist_images,
};

// Resets the browser to an empty list and starts whatever requests are not already running. It
// serves both as the screen's init and as the Refresh button.
void serverlist_refresh() {
    // Queued pings belong to the rows about to be dropped.
    ping_queues_clear();
    if (gamestate.connected) network_disconnect();
    set_title(nullptr);
    if (hud_cursor_captured()) hud_set_cursor_captured(false);

    serverlist.players_total = 0;
    serverlist.update_available = false;
    // Cancels a pending retry, since the list is asked for right here.
    serverlist.retry_time = 0;
    {
        std::lock_guard lock(server_list_lock);
        server_list.clear();
        // Raised by hand because nothing is sorted here; without it the table would go on showing
        // the old rows.
        list_generation++;
    }
    // A request already in flight is kept, and its answer fills the emptied list.
    if (!list_request) start_list_request();
    // Still null means that the start failed. The retry delay is not reset by a refresh, so it
    // carries on from its last length.
    if (!list_request) schedule_list_retry("the request could not be made");
    if (!version_request) version_request = start_request(document_url("http://", settings.project_host, "/qx/version/"));
    if (!serverlist.news_loaded && !news_request)
        news_request = start_request(document_url("http://", settings.project_host, "/qx/news/"));
    serverlist.address_text[0] = 0;
    // Servers on the LAN are looked for at every refresh, whether the list can be had or not.
    lan_post(serverlist_ping_result);
}

bool serverlist_join(const char* address, const char* name) {
    // An existing file wins over any reading of the text as an address.
    if (file_exists(address)) return open_map_file(address);
    set_title(name);
    // A copy to compare with afterwards: an unchanged message means that the failed connection
    // gave no reason.
    const CenterMessage before = gamestate.center_message;
    if (!network_connect(address)) {
        // A connection that was tried leaves its reason; an address that could
        // not even be read or resolved leaves none, and the player needs one.
        if (memcmp(&before, &gamestate.center_message, sizeof before) == 0) {
            const char* reason = strstr(address, "kzr://") ? "Could not connect" : "Not a kzr:// address";
            center_message_show(reason, COLOR_RED, 10);
        }
        return false;
    }
    hud_change(&hud_ingame);
    return true;
}

// Takes two kinds of result: a non-null entry is a server found on the LAN, otherwise identifier
// and seconds report a measured ping. It locks server_list_lock itself, so it must not be called
// with the lock held.
void serverlist_ping_result(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard lock(server_list_lock);
    if (entry) {
        // A server that answers again (a later search) keeps one row.
        auto same = std::find_if(server_list.begin(), server_list.end(), [&](const ServerEntry& e) {
            return e.from_lan && strcmp(e.identifier, entry->identifier) == 0;
        });
        ServerEntry row = *entry;
        // The mark makes read_list keep this row when it replaces the listed ones.
        row.from_lan = 1;
        if (same != server_list.end()) *same = row;
        else server_list.push_back(row);
    } else if (identifier) {
        // Rounded up to whole milliseconds: 0.0421 s becomes 43.
        int ping = static_cast<int>(std::ceil(seconds * 1000));
        // Goes through the whole list, as the same identifier may stand in more than one row.
        for (ServerEntry& e : server_list)
            if (strcmp(e.identifier, identifier) == 0) e.ping = ping;
    }
    // A changed ping can move its row, and the sort also raises the generation that makes the
    // frame copy the rows again.
    sort_list(SORT_DEFAULT);
}

// Binary search, which depends on COUNTRY_CODES being in strcmp order. Returns the flag's index in
// the atlas, or -1 for an unknown code, which table_row draws as the no-flag icon.
int serverlist_flag_index(const char* country) {
    auto it = std::lower_bound(std::begin(COUNTRY_CODES), std::end(COUNTRY_CODES), country,
                               [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    // lower_bound yields the first code not less than the one sought, so equality still has to be
    // checked.
    if (it == std::end(COUNTRY_CODES) || strcmp(*it, country) != 0) return -1;
    return static_cast<int>(it - std::begin(COUNTRY_CODES));
}

// Gives other files access to free_news, which is local to this one.
void serverlist_release_news() { free_news(); }
