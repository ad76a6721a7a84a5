#include "base/file.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Reads an open file whole. Null on a read error or when memory runs out
// (*oom tells which).
char* read_whole(FILE* f, size_t* length, bool* oom) {
    *oom = false;
    // A directory opens fine on Linux and may even report a huge size.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (fseek(f, 0, SEEK_END) != 0) return nullptr;
    long end = ftell(f);
    if (end < 0 || fseek(f, 0, SEEK_SET) != 0) return nullptr;
    size_t size = static_cast<size_t>(end);
    char* buffer = static_cast<char*>(malloc(size + 1));
    if (!buffer) {
        *oom = true;
        return nullptr;
    }
    if (size > 0 && fread(buffer, 1, size, f) != size) {
        free(buffer);
        return nullptr;
    }
    buffer[size] = 0;
    if (length) *length = size;
    return buffer;
}

} // namespace

char* file_load(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    bool oom;
    char* buffer = read_whole(f, length, &oom);
    fclose(f);
    if (oom) log_out_of_memory("file_load", __LINE__);
    if (!buffer) {
        // A directory or an unreadable file is as fatal as a missing one.
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return buffer;
}

char* file_try_load(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    bool oom;
    char* buffer = read_whole(f, length, &oom);
    fclose(f);
    return buffer;
}

bool file_dir_exists(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return false;
    closedir(dir);
    return true;
}

bool file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

size_t file_size(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<size_t>(st.st_size);
}
