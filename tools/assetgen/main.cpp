// assetgen [--font-dir DIR] <outdir>
//
// Writes the client's models, images, sounds, fonts and (only when the
// directory has none yet) its config.ini into outdir. The output depends on
// nothing but this program and the system fonts, so repeated runs give the
// same bytes.

#include "assetgen.h"

#include "base/assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* DEFAULT_FONT_DIR = "/usr/share/fonts/truetype/dejavu";

// The client's two fonts are the DejaVu monospace faces under the names it looks for.
constexpr const char* FONT_SOURCES[FONT_ASSETS.size()] = {"DejaVuSansMono-Bold.ttf", "DejaVuSansMono.ttf"};

void usage() {
    std::fprintf(stderr, "usage: assetgen [--font-dir DIR] <outdir>\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path font_dir = DEFAULT_FONT_DIR;
    const char* outdir = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--font-dir") == 0 && i + 1 < argc) {
            font_dir = argv[++i];
        } else if (argv[i][0] == '-' || outdir) {
            usage();
        } else {
            outdir = argv[i];
        }
    }
    if (!outdir) usage();

    assetgen::Output out(outdir);
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    if (ec) assetgen::fail("cannot create directory '%s': %s", outdir, ec.message().c_str());

    for (size_t i = 0; i < FONT_ASSETS.size(); i++) {
        const std::filesystem::path source = font_dir / FONT_SOURCES[i];
        out.write(FONT_ASSETS[i], assetgen::read_file(source, "install the fonts-dejavu-core package"));
    }
    assetgen::write_images(out, font_dir);
    assetgen::write_models(out);
    assetgen::write_sounds(out);

    // A player's own settings survive every rebuild.
    const bool keep_config = out.exists("config.ini");
    if (!keep_config) out.write("config.ini", assetgen::default_config());

    std::printf("assetgen: wrote %d files to %s%s\n", out.files_written(), outdir,
                keep_config ? " (kept the existing config.ini)" : "");
    return 0;
}
