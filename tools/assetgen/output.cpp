/*
 * Writes generated assets below a root directory, reads whole files into memory and hashes strings
 * into seeds. Read and write errors end in fail, which prints a message and exits the process, so
 * callers get no error codes back. Output fills a temporary file beside the target and then
 * renames it, so a failed write leaves the earlier target in place, and files_written_ counts
 * completed writes.
 */
#include "assetgen.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace assetgen {

void fail(const char* format, ...) {
    std::fputs("assetgen: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

void Output::write(const std::string& relative, std::span<const uint8_t> bytes) {
    const std::filesystem::path target = root_ / relative;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail("cannot create directory '%s': %s", target.parent_path().c_str(), ec.message().c_str());

    const std::filesystem::path temporary = target.string() + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) fail("cannot write '%s': %s", target.c_str(), std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Keep errno now, since fclose may overwrite it. The test below calls fclose first, so the
    // file is closed even after a short write.
    const int write_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        fail("cannot write '%s': %s", target.c_str(), std::strerror(written ? errno : write_errno));
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::remove(temporary.c_str());
        fail("cannot write '%s': %s", target.c_str(), ec.message().c_str());
    }
    files_written_++;
}

void Output::write(const std::string& relative, const std::string& text) {
    write(relative, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool Output::exists(const std::string& relative) const {
    std::error_code ec;
    // A missing path sets no error and gives false, while a path whose status cannot be determined
    // counts as existing.
    return std::filesystem::exists(root_ / relative, ec) || ec;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path, const char* hint) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail("cannot read '%s': %s%s%s", path.c_str(), std::strerror(errno), hint ? "; " : "", hint ? hint : "");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) fail("cannot read '%s'", path.c_str());
    return bytes;
}

uint32_t hash32(uint32_t x) {
    // Each xor-shift and each odd multiplication can be undone, so different inputs give different
    // results; 0 stays 0.
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

uint32_t hash_string(const char* text, uint32_t seed) {
    uint32_t h = 2166136261u ^ seed;
    // The cast makes bytes above 127 hash the same whether char is signed or not.
    for (const char* c = text; *c; c++) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    return hash32(h);
}

} // namespace assetgen
