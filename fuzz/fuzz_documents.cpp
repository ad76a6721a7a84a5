// Fuzz target for the server browser's document readers: the server list,
// the news with its Base64 pictures, the version text and a LAN answer.
//
// Input: byte 0 picks the reader (modulo 4), the rest is the document as it
// came from the network. Whatever it holds, the rows' texts end inside their
// fields, the news stays within its item and picture limits, and a reader that
// refuses a document leaves no rows behind.
#include "fuzz_check.h"
#include "net/json.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

template <size_t N> void check_text(const char (&field)[N]) { CHECK(std::memchr(field, 0, N) != nullptr); }

void check_entry(const ServerEntry& e) {
    check_text(e.name);
    check_text(e.map);
    check_text(e.game_mode);
    check_text(e.identifier);
    check_text(e.country);
    CHECK(e.ping == -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    switch (data[0] % 4) {
    case 0: {
        std::vector<ServerEntry> rows;
        bool ok = json_read_server_list(text, length, &rows);
        CHECK(ok || rows.empty());
        for (const ServerEntry& e : rows) check_entry(e);
        break;
    }
    case 1: {
        std::vector<NewsEntry> news;
        bool ok = json_read_news(text, length, &news);
        CHECK(ok || news.empty());
        CHECK(news.size() <= NEWS_MAX_ITEMS);
        for (const NewsEntry& item : news) {
            CHECK(item.caption.size() <= 64);
            CHECK(item.url.size() <= 127);
            CHECK(item.image.size() <= NEWS_MAX_IMAGE_BYTES);
            CHECK(item.tile_size >= 0 && item.tile_size <= 8);
        }
        break;
    }
    case 2: {
        bool differs = json_read_version(text, length);
        CHECK(differs == !(length == strlen(CLIENT_VERSION) && memcmp(text, CLIENT_VERSION, length) == 0));
        break;
    }
    default: {
        ServerEntry entry;
        if (json_read_lan_answer(text, length, &entry)) check_entry(entry);
        break;
    }
    }
    return 0;
}
