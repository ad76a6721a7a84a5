// Fuzz target for config.ini: any bytes as the file a player edited.
//
// The input is loaded as the text of config.ini (on memory: the file itself
// is read and written whole, and the unit tests cover that); then
// load -> save -> load must be a fixed point. The file the first save writes
// loads into the same settings and bindings (floats as their six decimals
// give them back), and saving again writes the same bytes. Whatever was read,
// the texts stay terminated and vol and camera_fov inside their ranges.
#include "base/config.h"
#include "base/log.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Loaded {
    Settings settings;
    std::vector<KeyBinding> bindings;
};

Loaded load(const std::string& text) {
    settings_defaults(&settings);
    config_load_text(text.c_str());
    Loaded out{settings, {}};
    for (const KeyBinding& b : key_bindings) out.bindings.push_back(b);
    return out;
}

template <size_t N> void check_text(const char (&field)[N]) { CHECK(std::memchr(field, 0, N) != nullptr); }

void check_ranges(const Loaded& l) {
    check_text(l.settings.name);
    check_text(l.settings.serverlist_host);
    check_text(l.settings.project_host);
    CHECK(l.settings.volume >= 0 && l.settings.volume <= 10);
    CHECK(l.settings.camera_fov >= 70 && l.settings.camera_fov <= 100);
    CHECK(std::isfinite(l.settings.mouse_sensitivity));
    CHECK(l.bindings.size() == size_t(KEY_BINDING_COUNT));
    for (const ConfigEntry& e : config_entries) {
        check_text(e.section);
        check_text(e.key);
        check_text(e.value);
    }
}

// Equal texts, then cleared, so that the bytes past the terminators do not count.
template <size_t N> void same_text(char (&a)[N], char (&b)[N]) {
    CHECK(std::strcmp(a, b) == 0);
    std::memset(a, 0, N);
    std::memset(b, 0, N);
}

// A float written as "%0.6f" reads back within half a millionth, or exactly
// when it was written in full.
bool float_kept(float before, float after) {
    return before == after || std::fabs(double(before) - after) <= 5e-7 + std::fabs(double(before)) * 1e-7;
}

void check_same(const Loaded& a, const Loaded& b, bool floats_exact) {
    Settings sa = a.settings, sb = b.settings;
    if (floats_exact) {
        CHECK(sa.mouse_sensitivity == sb.mouse_sensitivity && sa.camera_fov == sb.camera_fov);
    } else {
        CHECK(float_kept(sa.mouse_sensitivity, sb.mouse_sensitivity));
        CHECK(float_kept(sa.camera_fov, sb.camera_fov));
    }
    sa.mouse_sensitivity = sb.mouse_sensitivity = 0;
    sa.camera_fov = sb.camera_fov = 0;
    // Only the texts up to their terminators count: a shorter name read over
    // a longer one leaves the longer one's tail behind it.
    same_text(sa.name, sb.name);
    same_text(sa.serverlist_host, sb.serverlist_host);
    same_text(sa.project_host, sb.project_host);
    CHECK(std::memcmp(&sa, &sb, sizeof sa) == 0);
    CHECK(a.bindings.size() == b.bindings.size());
    for (size_t i = 0; i < a.bindings.size(); i++) {
        CHECK(a.bindings[i].action == b.bindings[i].action);
        CHECK(a.bindings[i].key == b.bindings[i].key);
        CHECK(std::strcmp(a.bindings[i].name, b.bindings[i].name) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_level = LOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Loaded first = load(std::string(reinterpret_cast<const char*>(data), size));
    check_ranges(first);
    const std::string saved = config_save_text();

    Loaded second = load(saved);
    check_ranges(second);
    check_same(first, second, false);
    CHECK(config_save_text() == saved);

    check_same(second, load(saved), true);
    return 0;
}
