// Whole-file loading and directory tests.
#pragma once

#include <cstddef>

// Reads the whole file into a new buffer with a terminating zero byte; the
// caller frees it with free(). A file that cannot be opened ends the program
// with "ERROR: failed to open '<path>', exiting" and exit status 1.
char* file_load(const char* path, size_t* length = nullptr);

// Like file_load, but returns null (and logs nothing) when the file cannot be read.
char* file_try_load(const char* path, size_t* length = nullptr);

// True if the path can be opened as a directory.
bool file_dir_exists(const char* path);
bool file_exists(const char* path);
// Size in bytes, or 0 when the file cannot be opened.
size_t file_size(const char* path);
