// The typed-access layer over nlohmann-json and the browser's document readers.
//
//   guarding the parser   nesting depth, UTF-8 repair
//   typed access          json_member, json_member_string, json_member_number
//   documents             server list, news, LAN answer, version
//   Base64
#include "net/json.h"

#include "base/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The parser keeps its own stack, but tearing down or walking a value nested
// thousands deep still costs without bound; no document of ours nests past 3.
bool nesting_within(const char* text, size_t length, int limit) {
    // Brackets inside string literals are text, so only those outside are counted. With a limit of
    // 3, "[[[" passes and a fourth open bracket ends the scan at once.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose the brackets after it to the count.
            if (c == '\\') i++;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 if there is none.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t min;
    if ((c & 0xE0) == 0xC0) n = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000;
    else return 0;
    if (n > left) return 0;
    // Keeps only the payload bits of the lead byte: 5, 4 or 3 bits for n = 2, 3 or 4. For C3 A9,
    // C3 gives 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
    uint32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[k] & 0x3F);
    }
    // The bit pattern alone is not enough: a value that fits a shorter sequence (C0 80 would
    // decode to 0), one past U+10FFFF and a UTF-16 surrogate are all invalid UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// Names on public lists are often in a legacy 8-bit encoding, which the parser
// would refuse whole; each byte that is not part of valid UTF-8 becomes '?'.
std::string repair_utf8(const char* text, size_t length, size_t* replaced) {
    std::string out(text, length);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    *replaced = 0;
    for (size_t i = 0; i < length;) {
        size_t n = utf8_sequence(bytes + i, length - i);
        if (n == 0) {
            // One byte is replaced in place and the scan resumes at the very next one, so the
            // length stays the same and valid text after a bad byte survives: E9 't' E9 becomes
            // "?t?".
            bytes[i] = '?';
            (*replaced)++;
            n = 1;
        }
        i += n;
    }
    return out;
}

// Converting a double outside the int32 range is undefined behaviour in C++, so the limits are
// tested before the cast. 3e9 gives INT32_MAX, -1.9 gives -1, and infinities and NaN give 0.
int32_t number_to_int32(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value); // truncated toward zero
}

// Fills the fields that the server list and the LAN answer share. The entry is reset first, so
// nothing from an earlier use remains where a member is missing or has the wrong type.
void read_server_fields(const Json& object, ServerEntry* entry) {
    *entry = ServerEntry{};
    entry->players_current = number_to_int32(json_member_number(object, "players_current", 0));
    entry->players_max = number_to_int32(json_member_number(object, "players_max", 0));
    json_member_string(object, "name", entry->name, sizeof entry->name);
    json_member_string(object, "map", entry->map, sizeof entry->map);
    json_member_string(object, "game_mode", entry->game_mode, sizeof entry->game_mode);
    // The ping is not taken from the document; each entry starts at -1.
    entry->ping = -1;
}

// A missing member and one that is not a string both give an empty text. The limit counts bytes,
// not characters.
std::string member_text(const Json& object, const char* name, size_t limit) {
    const Json* value = json_member(object, name);
    if (!value || !value->is_string()) return {};
    const std::string& text = value->get_ref<const std::string&>();
    return text.substr(0, limit);
}

// The 6-bit value of a Base64 digit, or -1 for any other character, including '=' and line breaks.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

// ---------------------------------------------------------------- typed access

bool json_parse(const char* text, size_t length, Json* out) {
    *out = nullptr;
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    // Depth is checked on the raw text, before the parser builds anything. The repair below cannot
    // change the result, because it replaces only bytes of 0x80 and above, which are never
    // brackets, quotes or backslashes.
    if (!nesting_within(text, length, JSON_MAX_DEPTH)) {
        log_warn("JSON document nested deeper than %i levels refused", JSON_MAX_DEPTH);
        return false;
    }
    size_t replaced = 0;
    std::string repaired = repair_utf8(text, length, &replaced);
    if (replaced) log_warn("JSON document: %zu bytes of invalid UTF-8 replaced", replaced);
    // The false argument turns exceptions off: a syntax error comes back as a discarded value, and
    // *out keeps the null set at the start.
    Json value = Json::parse(repaired, nullptr, false);
    if (value.is_discarded()) {
        log_warn("JSON document could not be parsed");
        return false;
    }
    *out = std::move(value);
    return true;
}

bool json_is_array(const Json& value) { return value.is_array(); }
bool json_is_object(const Json& value) { return value.is_object(); }

// The type is tested because size() on an object would count its members.
size_t json_array_length(const Json& array) { return array.is_array() ? array.size() : 0; }

// The pointer refers into the array, so it holds only while the array lives unchanged. The index
// is checked here because the const operator[] does not do it.
const Json* json_array_element(const Json& array, size_t index) {
    if (!array.is_array() || index >= array.size()) return nullptr;
    return &array[index];
}

// Null for a missing member and also for a value that is no object, so callers may pass any
// element unchecked. A member that is JSON null still gives a pointer; the typed readers then turn
// it down by its type.
const Json* json_member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Unless size is 0, out always ends up terminated, and empty when false is returned. A longer text
// is cut and still counts as success: "abcdef" with size 4 gives "abc".
bool json_member_string(const Json& object, const char* name, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    const Json* value = json_member(object, name);
    if (!value || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    size_t n = std::min(text.size(), size - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
    return true;
}

// Nothing is converted: a number written as a string, such as "5", gives the fallback.
double json_member_number(const Json& object, const char* name, double fallback) {
    const Json* value = json_member(object, name);
    if (!value || !value->is_number()) return fallback;
    return value->get<double>();
}

// ---------------------------------------------------------------- documents

bool json_read_server_list(const char* text, size_t length, std::vector<ServerEntry>* out) {
    // Cleared before parsing, so a failed read leaves an empty list rather than the previous one.
    out->clear();
    Json document;
    if (!json_parse(text, length, &document)) return false;
    if (!document.is_array()) {
        log_warn("Server list is not a JSON array");
        return false;
    }
    out->reserve(document.size());
    size_t skipped = 0;
    for (const Json& element : document) {
        if (!element.is_object()) {
            skipped++;
            continue;
        }
        ServerEntry entry;
        read_server_fields(element, &entry);
        json_member_string(element, "identifier", entry.identifier, sizeof entry.identifier);
        json_member_string(element, "country", entry.country, sizeof entry.country);
        out->push_back(entry);
    }
    if (skipped) log_warn("Server list: %zu elements that are not objects skipped", skipped);
    return true;
}

bool json_read_news(const char* text, size_t length, std::vector<NewsEntry>* out) {
    out->clear();
    Json document;
    if (!json_parse(text, length, &document)) return false;
    if (!document.is_array()) {
        log_warn("News document is not a JSON array");
        return false;
    }
    if (document.size() > NEWS_MAX_ITEMS)
        log_warn("News: only the first %zu of %zu items are shown", NEWS_MAX_ITEMS, document.size());
    // Elements that are not objects are not skipped here: each member lookup fails and they become
    // items with empty texts, yet count toward the limit.
    for (const Json& element : document) {
        if (out->size() == NEWS_MAX_ITEMS) break;
        NewsEntry item;
        item.caption = member_text(element, "caption", 64);
        item.url = member_text(element, "url", 127);
        double tile = json_member_number(element, "tilesize", 0);
        // A tile is sized by this factor: keep it to a drawable range.
        item.tile_size = std::isfinite(tile) ? static_cast<float>(std::clamp(tile, 0.0, 8.0)) : 0.0f;
        item.color = number_to_int32(json_member_number(element, "color", 0));
        // Taken without a length limit, since a cut would corrupt the Base64 text; the decoder
        // limits the decoded size instead.
        std::string image = member_text(element, "image", std::string::npos);
        if (!image.empty() && !json_base64_decode(image, NEWS_MAX_IMAGE_BYTES, &item.image))
            log_warn("News item \"%s\": its image is not Base64 within %zu bytes", item.caption.c_str(),
                     NEWS_MAX_IMAGE_BYTES);
        // An item whose image was refused is still kept, with an empty image, because the decoder
        // clears its output when it fails.
        out->push_back(std::move(item));
    }
    return true;
}

// On failure *out is left untouched, unlike in the list readers, which clear theirs first.
bool json_read_lan_answer(const char* text, size_t length, ServerEntry* out) {
    Json document;
    if (!json_parse(text, length, &document)) return false;
    if (!document.is_object()) return false;
    read_server_fields(document, out);
    return true;
}

// True means the text differs from CLIENT_VERSION. The comparison is exact, so even a trailing
// newline counts as different; testing the length first keeps memcmp inside both texts.
bool json_read_version(const char* text, size_t length) {
    return length != strlen(CLIENT_VERSION) || memcmp(text, CLIENT_VERSION, length) != 0;
}

// ---------------------------------------------------------------- Base64

bool json_base64_decode(const std::string& text, size_t limit, std::vector<uint8_t>* out) {
    out->clear();
    // At most two '=' are dropped from the end; a third stays and is refused as an invalid digit.
    size_t length = text.size();
    while (length > 0 && text[length - 1] == '=' && text.size() - length < 2) length--;
    // A single leftover digit holds 6 bits, too few for a byte. The decoded size is computed
    // before anything is stored: "TWE=" has 3 digits left, so 0 * 3 + 2 = 2 bytes.
    if ((length % 4) == 1 || length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0) > limit) return false;
    out->reserve(length / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length; i++) {
        int v = base64_value(text[i]);
        if (v < 0) {
            out->clear();
            return false;
        }
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out->push_back(static_cast<uint8_t>(bits >> 16));
            out->push_back(static_cast<uint8_t>(bits >> 8));
            out->push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover digits hold 12 bits, one byte and 4 padding bits; three hold 18, two bytes and
    // 2 padding bits. "TWE" gives 79236: >> 10 is 77 ('M'), and the low byte of >> 2 is 97 ('a').
    if (count == 2) out->push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out->push_back(static_cast<uint8_t>(bits >> 10));
        out->push_back(static_cast<uint8_t>(bits >> 2));
    }
    return true;
}
