// The asset generator: writes every file the client reads from its run
// directory (see src/assets.h) into one output directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace assetgen {

// Prints "assetgen: <message>" to stderr and exits with status 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The output directory. Every file is written to a temporary name beside its
// final one and renamed into place, so a run that fails half-way never leaves
// a truncated asset behind under the real name.
class Output {
public:
    explicit Output(std::filesystem::path root) : root_(std::move(root)) {}

    void write(const std::string& relative, std::span<const uint8_t> bytes);
    void write(const std::string& relative, const std::string& text);
    bool exists(const std::string& relative) const;
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }
    int files_written() const { return files_written_; }

private:
    std::filesystem::path root_;
    int files_written_ = 0;
};

// Reads a whole file; fails with a message naming it when it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path& path, const char* hint = nullptr);

// Deterministic 32-bit hashes for procedural detail.
uint32_t hash32(uint32_t x);
uint32_t hash_string(const char* text, uint32_t seed = 0);

// Each writes its part of the asset tables of src/assets.h and fails on any
// path it has no generator for.
void write_images(Output& out, const std::filesystem::path& font_dir);
void write_models(Output& out);
void write_sounds(Output& out);

// The configuration file exactly as the client's settings save writes it with
// every setting and control at its default.
std::string default_config();

} // namespace assetgen
