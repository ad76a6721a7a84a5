// Checks the client's screenshots and exported maps against the map itself,
// for the end-to-end run in world_e2e.sh. The map is read here with a parser of
// its own and the picture is predicted by casting one ray per sampled pixel, so
// nothing of the client's map store or renderer takes part in the prediction.
//
//   world_e2e overview MAP.vxl SHOT.png WIDTH HEIGHT SHADING FOG_R,G,B
//       SHADING is "block" (per-block mesher: sunlight and face factors) or
//       "greedy" (face factors only). Exit 0 when the picture has the size,
//       is opaque, and nearly every sampled pixel shows the colour of the face
//       the overview camera sees there, fogged by its horizontal distance.
//   world_e2e scene SHOT.png SKY_R,G,B MIN_SHARE
//       Exit 0 when at least MIN_SHARE of the pixels are not sky.
//   world_e2e agree A.png B.png SKY_R,G,B MIN_SHARE
//       Exit 0 when A and B show sky at the same pixels (share of agreeing pixels).
//   world_e2e close A.png B.png MAX_LEVELS
//       Exit 0 when the channels of A and B differ by at most MAX_LEVELS on average.
//   world_e2e same-map A.vxl B.vxl
//       Exit 0 when both files hold the same solid voxels and the same colours.
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int W = 512, H = 512, D = 64; // map frame: x, y horizontal, z down
constexpr uint32_t HAS_COLOR = 0x01000000;

struct Map {
    std::vector<uint8_t> solid = std::vector<uint8_t>(size_t(W) * H * D, 1);
    std::vector<uint32_t> color = std::vector<uint32_t>(size_t(W) * H * D, 0); // HAS_COLOR | 0xRRGGBB
    size_t at(int x, int y, int z) const { return (size_t(y) * W + x) * D + z; }
    bool is_solid(int x, int y, int z) const {
        if (z < 0) return false;
        if (z >= D) return true;
        return solid[at(((x % W) + W) % W, ((y % H) + H) % H, z)];
    }
};

bool read_file(const char* path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The VXL layout: columns y-major, each a list of spans (N, S, E, A) followed
// by the top colour run S..E and, unless N is 0, the colours of the voxels
// just above the next span's air start.
bool parse_vxl(const std::vector<uint8_t>& data, Map* map, std::string* error) {
    size_t offset = 0;
    auto word = [&](size_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16;
    };
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            for (;;) {
                if (offset + 4 > data.size()) {
                    *error = "truncated at column " + std::to_string(x) + "," + std::to_string(y);
                    return false;
                }
                int n = data[offset], s = data[offset + 1], e = data[offset + 2], a = data[offset + 3];
                int top = e - s + 1;
                if (top < 0 || e >= D || a > s) {
                    *error = "bad span at byte " + std::to_string(offset);
                    return false;
                }
                size_t size = n == 0 ? size_t(top + 1) * 4 : size_t(n) * 4;
                if (offset + size > data.size() || (n != 0 && n < top + 1)) {
                    *error = "span past the end at byte " + std::to_string(offset);
                    return false;
                }
                for (int z = a; z < s; z++) map->solid[map->at(x, y, z)] = 0;
                for (int i = 0; i < top; i++) map->color[map->at(x, y, s + i)] = HAS_COLOR | word(offset + 4 + 4 * i);
                if (n == 0) {
                    offset += size;
                    break;
                }
                size_t next = offset + size;
                if (next + 4 > data.size()) {
                    *error = "no span after byte " + std::to_string(offset);
                    return false;
                }
                int next_air = data[next + 3];
                int k = n - 1 - top;
                for (int i = 0; i < k && next_air - k + i >= 0; i++)
                    map->color[map->at(x, y, next_air - k + i)] = HAS_COLOR | word(offset + 4 + 4 * (top + i));
                offset = next;
            }
        }
    }
    return true;
}

bool load_map(const char* path, Map* map) {
    std::vector<uint8_t> data;
    std::string error;
    if (!read_file(path, &data)) {
        fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    if (!parse_vxl(data, map, &error)) {
        fprintf(stderr, "%s: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

struct Image {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(unsigned x, unsigned y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

bool load_png(const char* path, Image* image) {
    unsigned char* pixels = nullptr;
    unsigned error = lodepng_decode32_file(&pixels, &image->width, &image->height, path);
    if (error) {
        fprintf(stderr, "%s: %s\n", path, lodepng_error_text(error));
        return false;
    }
    image->rgba.assign(pixels, pixels + size_t(image->width) * image->height * 4);
    free(pixels);
    return true;
}

bool parse_rgb(const char* text, int rgb[3]) { return sscanf(text, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3; }

bool is_sky(const uint8_t* p, const int sky[3]) {
    for (int k = 0; k < 3; k++)
        if (std::abs(p[k] - sky[k]) > 12) return false;
    return true;
}

// ------------------------------------------------------------------ overview

// The fog ramp's texel (i, j): grey growing with the distance from (256, 256).
double fog_texel(int i, int j) {
    i = std::clamp(i, 0, 511);
    j = std::clamp(j, 0, 511);
    double r = std::sqrt(double((i - 256) * (i - 256) + (j - 256) * (j - 256)));
    double level = r / 512.0 * 2.0 * 255.0;
    return level < 255.0 ? std::floor(level) / 255.0 : 1.0;
}

// The ramp sampled with linear filtering at texture coordinates (s, t).
double fog_share(double s, double t) {
    double u = s * 512 - 0.5, v = t * 512 - 0.5;
    int i = int(std::floor(u)), j = int(std::floor(v));
    double fu = u - i, fv = v - j;
    return (1 - fu) * (1 - fv) * fog_texel(i, j) + fu * (1 - fv) * fog_texel(i + 1, j) +
           (1 - fu) * fv * fog_texel(i, j + 1) + fu * fv * fog_texel(i + 1, j + 1);
}

struct Hit {
    int x, y, z; // world cell
    int axis;    // 0 x, 1 y, 2 z: the axis crossed into the cell
    int step;    // the direction it was crossed in
    double point[3];
};

// The first solid cell along the ray (world frame, y up; cells above the map
// are air), found by walking the cell boundaries in order.
bool cast(const Map& map, const double o[3], const double d[3], Hit* hit) {
    int c[3];
    double next[3], delta[3];
    int step[3];
    for (int k = 0; k < 3; k++) {
        c[k] = int(std::floor(o[k]));
        step[k] = d[k] > 0 ? 1 : -1;
        delta[k] = d[k] != 0 ? std::fabs(1 / d[k]) : INFINITY;
        double boundary = d[k] > 0 ? c[k] + 1 : c[k];
        next[k] = d[k] != 0 ? (boundary - o[k]) / d[k] : INFINITY;
    }
    for (int i = 0; i < 2000; i++) {
        int axis = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        double t = next[axis];
        c[axis] += step[axis];
        next[axis] += delta[axis];
        if (c[1] < 0) return false;
        if (c[1] > 63) continue;
        if (map.is_solid(c[0], c[2], 63 - c[1])) {
            *hit = {c[0], c[1], c[2], axis, step[axis], {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]}};
            return true;
        }
    }
    return false;
}

// The shade of the face a ray entered: top 1, bottom 0.5, x sides 0.75, the
// side toward smaller world z 0.875, the one toward larger z 0.625.
double face_factor(const Hit& h) {
    if (h.axis == 1) return h.step < 0 ? 1.0 : 0.5;
    if (h.axis == 0) return 0.75;
    return h.step > 0 ? 0.875 : 0.625;
}

// Sunlight from the -y side (map frame) at 45 degrees, as a share of 127.
int sunlight(const Map& map, int mx, int my, int mz) {
    if (mz == 0) return 127;
    int s = 127;
    for (int d = 1; d <= std::min(9, mz); d++)
        if (map.is_solid(mx, my - d, mz - d)) s -= 20 - 2 * d;
    return s;
}

int check_overview(int argc, char** argv) {
    if (argc != 8) return 2;
    Map map;
    Image image;
    int want_w = atoi(argv[4]), want_h = atoi(argv[5]);
    bool greedy = strcmp(argv[6], "greedy") == 0;
    int fog[3];
    if (!parse_rgb(argv[7], fog) || !load_map(argv[2], &map) || !load_png(argv[3], &image)) return 2;
    if (int(image.width) != want_w || int(image.height) != want_h) {
        printf("FAIL: the picture is %ux%u, not %dx%d\n", image.width, image.height, want_w, want_h);
        return 1;
    }
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255) {
            printf("FAIL: pixel %zu is not opaque\n", i / 4);
            return 1;
        }

    // The overview camera: straight down from (256, 79, 256), north up, 70
    // degrees vertical field of view, fog reaching full strength at 128.
    const double eye[3] = {256, 79, 256}, range = 128;
    const double tan_half = std::tan(70.0 * M_PI / 360.0), aspect = double(want_w) / want_h;
    int checked = 0, matched = 0, shown = 0;
    // Pixels in the diagonal shadow, where the two meshers' colours differ.
    int shaded = 0, shaded_matched = 0;
    for (int py = 5; py < want_h; py += 10) {
        for (int px = 5; px < want_w; px += 10) {
            double nx = (px + 0.5) / want_w * 2 - 1, ny = 1 - (py + 0.5) / want_h * 2;
            const double dir[3] = {nx * tan_half * aspect, -1, -ny * tan_half};
            Hit h;
            if (!cast(map, eye, dir, &h)) continue;
            // Only pixels well inside a face: edges are shared by two faces.
            bool inside = true;
            for (int k = 0; k < 3; k++) {
                if (k == h.axis) continue;
                double f = h.point[k] - std::floor(h.point[k]);
                if (f < 0.15 || f > 0.85) inside = false;
            }
            if (!inside) continue;
            int mx = ((h.x % W) + W) % W, my = ((h.z % H) + H) % H, mz = 63 - h.y;
            uint32_t stored = map.color[map.at(mx, my, mz)];
            if (!(stored & HAS_COLOR)) continue; // not a visible voxel: nothing to predict
            int s = greedy ? 127 : sunlight(map, mx, my, mz);
            const int channel[3] = {int(stored >> 16 & 0xFF), int(stored >> 8 & 0xFF), int(stored & 0xFF)};
            double share = fog_share(0.5 + 0.5 * (h.point[2] - eye[2]) / range, 0.5 + 0.5 * (h.point[0] - eye[0]) / range);
            const uint8_t* p = image.at(px, py);
            bool ok = true;
            int want[3];
            for (int k = 0; k < 3; k++) {
                int lit = greedy ? channel[k] : channel[k] * s / 127;
                int faced = int(lit * face_factor(h));
                want[k] = int(std::lround(faced * (1 - share) + fog[k] * share));
                if (std::abs(p[k] - want[k]) > 6) ok = false;
            }
            checked++;
            matched += ok;
            if (sunlight(map, mx, my, mz) < 127) {
                shaded++;
                shaded_matched += ok;
            }
            if (!is_sky(p, fog)) shown++;
            if (!ok && checked - matched <= 5)
                printf("  pixel %d,%d: %d %d %d, expected %d %d %d (cell %d,%d,%d face axis %d)\n", px, py, p[0], p[1],
                       p[2], want[0], want[1], want[2], h.x, h.y, h.z, h.axis);
        }
    }
    double share = checked ? double(matched) / checked : 0;
    double shaded_share = shaded ? double(shaded_matched) / shaded : 0;
    printf("%d of %d sampled pixels match (%.1f%%), %d of %d in shadow (%.1f%%); %d show the map\n", matched, checked,
           100 * share, shaded_matched, shaded, 100 * shaded_share, shown);
    if (checked < 500 || shaded < 30) {
        printf("FAIL: too few pixels to judge\n");
        return 1;
    }
    return share >= 0.95 && shaded_share >= 0.9 ? 0 : 1;
}

// ---------------------------------------------------------- scene and agree

int check_scene(int argc, char** argv) {
    if (argc != 5) return 2;
    Image image;
    int sky[3];
    if (!parse_rgb(argv[3], sky) || !load_png(argv[2], &image)) return 2;
    size_t scene = 0, total = size_t(image.width) * image.height;
    for (size_t i = 0; i < total; i++) scene += !is_sky(&image.rgba[i * 4], sky);
    double share = total ? double(scene) / total : 0;
    printf("%.1f%% of the picture is not sky\n", 100 * share);
    return share >= atof(argv[4]) ? 0 : 1;
}

int check_agree(int argc, char** argv) {
    if (argc != 6) return 2;
    Image a, b;
    int sky[3];
    if (!parse_rgb(argv[4], sky) || !load_png(argv[2], &a) || !load_png(argv[3], &b)) return 2;
    if (a.width != b.width || a.height != b.height) {
        printf("FAIL: sizes differ\n");
        return 1;
    }
    size_t agree = 0, total = size_t(a.width) * a.height;
    for (size_t i = 0; i < total; i++) agree += is_sky(&a.rgba[i * 4], sky) == is_sky(&b.rgba[i * 4], sky);
    double share = total ? double(agree) / total : 0;
    printf("sky and map agree at %.1f%% of the pixels\n", 100 * share);
    return share >= atof(argv[5]) ? 0 : 1;
}

// The mean difference of two pictures' channels, in levels.
int check_close(int argc, char** argv) {
    if (argc != 5) return 2;
    Image a, b;
    if (!load_png(argv[2], &a) || !load_png(argv[3], &b)) return 2;
    if (a.width != b.width || a.height != b.height) {
        printf("FAIL: sizes differ\n");
        return 1;
    }
    double sum = 0;
    size_t channels = 0;
    for (size_t i = 0; i < a.rgba.size(); i++) {
        if (i % 4 == 3) continue;
        sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        channels++;
    }
    double mean = channels ? sum / channels : 0;
    printf("the pictures differ by %.1f levels on average\n", mean);
    return mean <= atof(argv[4]) ? 0 : 1;
}

// ------------------------------------------------------------------ same map

int check_same_map(int argc, char** argv) {
    if (argc != 4) return 2;
    Map a, b;
    if (!load_map(argv[2], &a) || !load_map(argv[3], &b)) return 1;
    size_t solid_diff = 0, color_diff = 0, missing = 0, colors = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int z = 0; z < D; z++) {
                size_t i = a.at(x, y, z);
                if (a.solid[i] != b.solid[i]) {
                    if (solid_diff++ < 5) printf("  voxel %d,%d,%d: solid %d against %d\n", x, y, z, a.solid[i], b.solid[i]);
                    continue;
                }
                if (!a.solid[i]) continue;
                // A voxel next to air must have its colour in both files.
                bool exposed = z == 0 || !a.is_solid(x, y, z - 1) || !a.is_solid(x, y, z + 1) ||
                               !a.is_solid(x + 1, y, z) || !a.is_solid(x - 1, y, z) || !a.is_solid(x, y + 1, z) ||
                               !a.is_solid(x, y - 1, z);
                bool ca = a.color[i] & HAS_COLOR, cb = b.color[i] & HAS_COLOR;
                if (ca && cb) {
                    colors++;
                    if ((a.color[i] & 0xFFFFFF) != (b.color[i] & 0xFFFFFF) && color_diff++ < 5)
                        printf("  voxel %d,%d,%d: colour %06X against %06X\n", x, y, z, a.color[i] & 0xFFFFFF,
                               b.color[i] & 0xFFFFFF);
                } else if (exposed && ca != cb && !(x == 0 || y == 0 || x == W - 1 || y == H - 1)) {
                    // Voxels on the map's edge may gain a colour through the wrap-around.
                    if (missing++ < 5) printf("  voxel %d,%d,%d: colour only in one file\n", x, y, z);
                }
            }
    printf("%zu solid differences, %zu colour differences over %zu colours, %zu visible voxels without colour\n",
           solid_diff, color_diff, colors, missing);
    return solid_diff == 0 && color_diff == 0 && missing == 0 && colors > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        std::string command = argv[1];
        int result = 2;
        if (command == "overview") result = check_overview(argc, argv);
        if (command == "scene") result = check_scene(argc, argv);
        if (command == "agree") result = check_agree(argc, argv);
        if (command == "close") result = check_close(argc, argv);
        if (command == "same-map") result = check_same_map(argc, argv);
        if (result != 2) return result;
    }
    fprintf(stderr, "usage: world_e2e overview MAP.vxl SHOT.png WIDTH HEIGHT block|greedy R,G,B\n"
                    "       world_e2e scene SHOT.png R,G,B MIN_SHARE\n"
                    "       world_e2e agree A.png B.png R,G,B MIN_SHARE\n"
                    "       world_e2e close A.png B.png MAX_LEVELS\n"
                    "       world_e2e same-map A.vxl B.vxl\n");
    return 2;
}
