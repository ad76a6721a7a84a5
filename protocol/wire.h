// The one bounds-checked byte reader and writer of the wire format.
//
// Every packet decoder reads through a WireReader. A read that would pass the
// end of the payload reads nothing, yields 0 (or an empty text) and marks the
// reader failed; later reads fail too. A decoder checks `failed` once at the
// end, so a short or hostile packet can never make it touch memory past the
// payload. All multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct WireReader {
    const uint8_t* data;
    size_t length;
    size_t pos;
    bool failed;
};

inline WireReader wire_reader(const uint8_t* data, size_t length) {
    return WireReader{data, data ? length : 0, 0, false};
}

inline size_t wire_remaining(const WireReader& r) { return r.failed ? 0 : r.length - r.pos; }

// True (and the cursor moved) if n more bytes are there; otherwise the reader fails.
inline bool wire_take(WireReader& r, size_t n) {
    if (r.failed || n > r.length - r.pos) {
        r.failed = true;
        return false;
    }
    r.pos += n;
    return true;
}

inline uint8_t wire_read_u8(WireReader& r) { return wire_take(r, 1) ? r.data[r.pos - 1] : 0; }
inline int8_t wire_read_i8(WireReader& r) { return int8_t(wire_read_u8(r)); }

inline uint32_t wire_read_u32(WireReader& r) {
    if (!wire_take(r, 4)) return 0;
    const uint8_t* p = r.data + r.pos - 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int32_t wire_read_i32(WireReader& r) { return int32_t(wire_read_u32(r)); }

// Floats are passed on as sent: NaN and infinities included.
inline float wire_read_f32(WireReader& r) {
    uint32_t bits = wire_read_u32(r);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void wire_read_f32x3(WireReader& r, float out[3]) {
    for (int i = 0; i < 3; i++) out[i] = wire_read_f32(r);
}

inline void wire_read_i32x3(WireReader& r, int32_t out[3]) {
    for (int i = 0; i < 3; i++) out[i] = wire_read_i32(r);
}

// n bytes into out; on a short payload out is zero-filled.
inline void wire_read_bytes(WireReader& r, void* out, size_t n) {
    if (wire_take(r, n)) std::memcpy(out, r.data + r.pos - n, n);
    else if (n) std::memset(out, 0, n);
}

// The rest of the payload.
inline void wire_read_rest(WireReader& r, std::vector<uint8_t>& out) {
    size_t n = wire_remaining(r);
    out.assign(r.data + r.pos, r.data + r.pos + n);
    r.pos += n;
}

// A colour sent as blue, green, red, kept as red, green, blue.
inline void wire_read_color(WireReader& r, uint8_t rgb[3]) {
    uint8_t bgr[3];
    wire_read_bytes(r, bgr, 3);
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
}

// A text that runs to the first NUL or to the end of the payload. At most
// capacity - 1 characters are kept, always terminated; the cursor passes the
// whole text and its NUL. With `need_nul` a text without a NUL before the end
// of the payload fails the reader.
inline void wire_read_text(WireReader& r, char* out, size_t capacity, bool need_nul) {
    size_t avail = wire_remaining(r);
    const uint8_t* p = r.failed ? nullptr : r.data + r.pos;
    const void* nul = p ? std::memchr(p, 0, avail) : nullptr;
    if (capacity) out[0] = 0;
    if (r.failed || (need_nul && !nul)) {
        r.failed = true;
        return;
    }
    size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : avail;
    size_t keep = capacity ? (n < capacity - 1 ? n : capacity - 1) : 0;
    if (capacity) {
        std::memcpy(out, p, keep);
        out[keep] = 0;
    }
    r.pos += nul ? n + 1 : n;
}

// The same into a string, without a length cap (the payload bounds it).
inline void wire_read_string(WireReader& r, std::string& out, bool need_nul) {
    out.clear();
    size_t avail = wire_remaining(r);
    const uint8_t* p = r.failed ? nullptr : r.data + r.pos;
    const void* nul = p ? std::memchr(p, 0, avail) : nullptr;
    if (r.failed || (need_nul && !nul)) {
        r.failed = true;
        return;
    }
    size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : avail;
    out.assign(reinterpret_cast<const char*>(p), n);
    r.pos += nul ? n + 1 : n;
}

// The rest of the payload as a string, NULs and all.
inline void wire_read_rest_string(WireReader& r, std::string& out) {
    size_t n = wire_remaining(r);
    out.assign(reinterpret_cast<const char*>(r.data) + r.pos, n);
    r.pos += n;
}

// A fixed field of n bytes that need not be terminated: out gets up to the
// first NUL inside the field and a terminator (out holds n + 1).
inline void wire_read_fixed_text(WireReader& r, char* out, size_t n) {
    out[0] = 0;
    if (!wire_take(r, n)) return;
    const uint8_t* p = r.data + r.pos - n;
    const void* nul = std::memchr(p, 0, n);
    size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : n;
    std::memcpy(out, p, len);
    out[len] = 0;
}

// ---- writing -------------------------------------------------------------------

inline void wire_write_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void wire_write_i8(std::vector<uint8_t>& out, int8_t v) { out.push_back(uint8_t(v)); }

inline void wire_write_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

inline void wire_write_i32(std::vector<uint8_t>& out, int32_t v) { wire_write_u32(out, uint32_t(v)); }

inline void wire_write_f32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    wire_write_u32(out, bits);
}

inline void wire_write_f32x3(std::vector<uint8_t>& out, const float v[3]) {
    for (int i = 0; i < 3; i++) wire_write_f32(out, v[i]);
}

inline void wire_write_i32x3(std::vector<uint8_t>& out, const int32_t v[3]) {
    for (int i = 0; i < 3; i++) wire_write_i32(out, v[i]);
}

inline void wire_write_bytes(std::vector<uint8_t>& out, const void* bytes, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (n) out.insert(out.end(), p, p + n);
}

inline void wire_write_color(std::vector<uint8_t>& out, const uint8_t rgb[3]) {
    out.insert(out.end(), {rgb[2], rgb[1], rgb[0]});
}

// The text up to its terminator (at most max_length characters), then a NUL if asked.
inline void wire_write_text(std::vector<uint8_t>& out, const char* text, size_t max_length, bool nul) {
    size_t n = 0;
    while (n < max_length && text[n]) n++;
    wire_write_bytes(out, text, n);
    if (nul) out.push_back(0);
}

// A fixed field of n bytes: the text, cut to n, padded with NULs.
inline void wire_write_fixed_text(std::vector<uint8_t>& out, const char* text, size_t n) {
    size_t len = 0;
    while (len < n && text[len]) len++;
    wire_write_bytes(out, text, len);
    out.insert(out.end(), n - len, 0);
}
