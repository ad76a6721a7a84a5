// Tests of the logger, whole-file loading and the shared containers.
#include "base/containers.h"
#include "base/file.h"
#include "base/list.h"
#include "base/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// ------------------------------------------------------------------- logger

std::string read_all(FILE* f) {
    // The flush pushes out what is still buffered, and the rewind lets one stream be both written
    // and read. The loop stops at end of file, so the logger may write to the same stream
    // afterwards and its lines land behind the old ones. A second call then returns old and new
    // text together.
    fflush(f);
    rewind(f);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    return text;
}

// Splits at each newline without returning an empty piece for a final one: "a\nb\n" gives "a" and
// "b", while "a\n\nb" keeps the empty line in the middle. Empty text gives no lines at all.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts. With the end set to the text size, start
        // becomes one past it and the loop ends.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Sends the logger to temporary files and puts the globals back afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are saved before anything can fail, because TearDown also runs after a
        // failed assertion here and would otherwise put back the member defaults.
        saved_level = log_level;
        saved_file = log_file;
        saved_console = log_console;
        console = tmpfile();
        file = tmpfile();
        ASSERT_TRUE(console && file);
        log_console = console;
        log_file = file;
        // The most detailed level lets every line through, so a test that needs filtering has to
        // raise the level itself.
        log_level = LOG_TRACE;
    }
    void TearDown() override {
        // The globals go back before the streams are closed, so the logger does not keep a pointer
        // to a closed stream.
        log_level = saved_level;
        log_file = saved_file;
        log_console = saved_console;
        fclose(console);
        fclose(file);
    }

    int saved_level = LOG_INFO;
    FILE* saved_file = nullptr;
    FILE* saved_console = nullptr;
    FILE* console = nullptr;
    FILE* file = nullptr;
};

TEST_F(LogTest, LinesBelowTheLevelWriteNothing) {
    // Both ways in are tried below the limit: the macros, and log_message called directly, which
    // has to filter by itself. The warning at the end sits exactly on the limit and must pass,
    // which also shows that the streams were working while they stayed empty.
    log_level = LOG_WARN;
    log_trace("trace %d", 1);
    log_debug("debug %d", 2);
    log_info("info %d", 3);
    log_message(LOG_INFO, "direct.cpp", 1, "called directly");
    log_message(LOG_TRACE, "direct.cpp", 2, "called directly");
    EXPECT_EQ(read_all(console), "");
    EXPECT_EQ(read_all(file), "");

    log_warn("kept");
    EXPECT_EQ(split_lines(read_all(console)).size(), 1u);
    EXPECT_EQ(split_lines(read_all(file)).size(), 1u);
}

// A logging thread is stuck writing to a full pipe while holding the logger's
// lock; a dropped line from another thread must still return at once.
TEST_F(LogTest, DroppedLineDoesNotWaitForTheLock) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without blocking, write returns -1 once the pipe is full, which ends the fill loops. A
    // blocking write would hang the test here, since nobody reads yet.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    char fill[4096] = {};
    while (write(fds[1], fill, sizeof fill) > 0) {
    }
    // The large writes can stop while a little room is left, so single bytes fill the rest.
    // Otherwise a short log line might still fit and the writer would not get stuck.
    while (write(fds[1], fill, 1) > 0) {
    }
    // Blocking mode comes back, so that the logger's write waits instead of failing.
    fcntl(fds[1], F_SETFL, 0);
    FILE* pipe_console = fdopen(fds[1], "w");
    ASSERT_NE(pipe_console, nullptr);
    log_console = pipe_console;
    // With no log file the pipe is the only output, so the writer can only be waiting on that.
    log_file = nullptr;
    log_level = LOG_INFO;

    std::atomic<bool> writer_done = false;
    std::thread writer([&] {
        log_error("this line blocks on the full pipe");
        writer_done = true;
    });
    // Gives the writer time to get into the blocked write; the flag still being false afterwards
    // shows that it has not returned.
    std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(writer_done) << "the pipe did not block the writer";

    auto dropped = std::async(std::launch::async, [] {
        log_debug("dropped by the macro");
        log_message(LOG_TRACE, "direct.cpp", 1, "dropped by the function");
    });
    // The wait has a limit, so a dropped line that does wait for the lock is reported as a failure
    // instead of hanging the test. The pipe must stay full until this check is over, which is why
    // the reader starts only below.
    EXPECT_EQ(dropped.wait_for(2s), std::future_status::ready);

    // Emptying the pipe frees the writer. The loop ends at end of file, which comes only when the
    // write end is closed.
    std::thread reader([&] {
        char buffer[4096];
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
    });
    writer.join();
    // If the check above failed, this thread may still be inside the logger, so it has to finish
    // before the console stream is swapped and closed.
    dropped.wait();
    // The order matters from here: the logger lets go of the pipe stream, closing it gives the
    // reader its end of file, and only after the reader has ended is the read end closed.
    log_console = console;
    fclose(pipe_console);
    reader.join();
    close(fds[0]);
}

struct LevelCase {
    int level;
    const char* label; // the name with its padding
};
// The layout tests log one line per entry and compare line i with entry i, so the order here is
// the order of the output. Labels are padded to six characters, which keeps the text behind them
// aligned.
const LevelCase LEVEL_CASES[] = {
    {LOG_TRACE, "TRACE "}, {LOG_DEBUG, "DEBUG "}, {LOG_INFO, "INFO  "},
    {LOG_WARN, "WARN  "},  {LOG_ERROR, "ERROR "}, {LOG_FATAL, "FATAL "},
};

TEST_F(LogTest, ConsoleLineLayoutWithoutTerminal) {
    // The fatal level is included: log_message has to write such a line and return, or the line
    // count below could not be reached.
    for (const LevelCase& c : LEVEL_CASES) log_message(c.level, "module.cpp", 42, "value %d of %s", 7, "x");
    std::vector<std::string> lines = split_lines(read_all(console));
    ASSERT_EQ(lines.size(), std::size(LEVEL_CASES));
    for (size_t i = 0; i < lines.size(); i++) {
        // regex_match must cover the whole line, so extra text before or after the expected layout
        // fails too. The stream is a temporary file, not a terminal, so colour codes would be an
        // error.
        std::regex pattern(std::string("^\\d\\d:\\d\\d:\\d\\d ") + LEVEL_CASES[i].label +
                           "module\\.cpp:42: value 7 of x$");
        EXPECT_TRUE(std::regex_match(lines[i], pattern)) << lines[i];
        EXPECT_EQ(lines[i].find('\x1b'), std::string::npos) << "colour codes on a non-terminal";
    }
}

TEST_F(LogTest, FileLineLayout) {
    for (const LevelCase& c : LEVEL_CASES) log_message(c.level, "module.cpp", 42, "value %d", 7);
    std::vector<std::string> lines = split_lines(read_all(file));
    ASSERT_EQ(lines.size(), std::size(LEVEL_CASES));
    for (size_t i = 0; i < lines.size(); i++) {
        // The file line differs from the console line only by the date in front of the time.
        std::regex pattern(std::string("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ") + LEVEL_CASES[i].label +
                           "module\\.cpp:42: value 7$");
        EXPECT_TRUE(std::regex_match(lines[i], pattern)) << lines[i];
    }
}

TEST_F(LogTest, ControlBytesOfAMessageAreWrittenEscaped) {
    // A chat line that would clear the terminal, forge a second log line and ring the bell.
    const std::string hostile = "hi\x1b[2J\nFAKE LINE\r\x07\x7f ok \xc3\xa9";
    // The control byte stands behind 2000 ordinary characters, so the line passes only if a long
    // message is neither cut short nor left unescaped near its end.
    std::string long_text(2000, 'a');
    long_text += "\x1b";
    log_message(LOG_INFO, "chat.cpp", 7, "%s", hostile.c_str());
    log_message(LOG_INFO, "chat.cpp", 8, "%s", long_text.c_str());
    for (FILE* out : {console, file}) {
        std::vector<std::string> lines = split_lines(read_all(out));
        ASSERT_EQ(lines.size(), 2u) << "the newline did not start a line of its own";
        // Each control byte becomes a backslash, an x and two upper-case hex digits, so the
        // newline turns into \x0A. The last two bytes are a UTF-8 letter and must come through
        // unchanged, although they lie outside ASCII.
        EXPECT_NE(lines[0].find("hi\\x1B[2J\\x0AFAKE LINE\\x0D\\x07\\x7F ok \xc3\xa9"), std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
        EXPECT_NE(lines[1].find(std::string(2000, 'a') + "\\x1B"), std::string::npos) << "long messages too";
    }
}

TEST_F(LogTest, MacrosPassTheCallersBaseNameAndLine) {
    // The number is that of the line directly below, so nothing may be put between this statement
    // and the log call.
    int line = __LINE__ + 1;
    log_warn("from %s", "here");
    // The leading space is the second padding space after WARN. Only the base name is expected,
    // even if the compiler was given a path with directories.
    std::string expected = " test_core.cpp:" + std::to_string(line) + ": from here";
    std::vector<std::string> console_lines = split_lines(read_all(console));
    std::vector<std::string> file_lines = split_lines(read_all(file));
    ASSERT_EQ(console_lines.size(), 1u);
    ASSERT_EQ(file_lines.size(), 1u);
    // Cutting off the time leaves a fixed text to compare: HH:MM:SS takes 8 characters on the
    // console, and YYYY-MM-DD HH:MM:SS takes 19 in the file.
    EXPECT_EQ(console_lines[0].substr(8), " WARN " + expected);
    EXPECT_EQ(file_lines[0].substr(19), " WARN " + expected);
}

TEST_F(LogTest, ConsoleStillWorksWithoutLogFile) {
    // A null log file means console output only. The stream made in SetUp stays open, so it can be
    // read at the end to show that nothing reached it.
    log_file = nullptr;
    log_error("no file %d", 1);
    std::vector<std::string> lines = split_lines(read_all(console));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("^\\d\\d:\\d\\d:\\d\\d ERROR test_core\\.cpp:\\d+: no file 1$")))
        << lines[0];
    EXPECT_EQ(read_all(file), "");
}

// The file line keeps the whole place and message however long the name is.
TEST_F(LogTest, LongFileNameIsNotCutFromTheFileLine) {
    // Together with the extension the name has 124 characters, enough to overrun a small fixed
    // buffer for the line's prefix. The exact comparison would show a cut in the name, the line
    // number or the message.
    std::string name(120, 'n');
    name += ".cpp";
    log_message(LOG_INFO, name.c_str(), 12345, "tail of the message");
    std::vector<std::string> lines = split_lines(read_all(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), " INFO  " + name + ":12345: tail of the message");
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
    constexpr int THREADS = 8;
    constexpr int LINES = 300;
    // The latch holds the threads until all eight are ready, so that their writes really overlap.
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([t, &start] {
            // Each thread repeats a letter of its own, 'a' for thread 0 up to 'h' for thread 7, so
            // a piece of another thread's line inside the body shows up. The patterns below read
            // the thread number as one digit, which limits THREADS to ten.
            std::string body(200, static_cast<char>('a' + t));
            start.arrive_and_wait();
            for (int i = 0; i < LINES; i++) log_info("%d %s %d", t, body.c_str(), i);
        });
    for (std::thread& thread : threads) thread.join();

    std::regex console_line("^\\d\\d:\\d\\d:\\d\\d INFO  test_core\\.cpp:\\d+: (\\d) ([a-z]+) (\\d+)$");
    std::regex file_line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d INFO  test_core\\.cpp:\\d+: (\\d) ([a-z]+) (\\d+)$");
    for (auto [stream, pattern] : {std::pair{console, &console_line}, std::pair{file, &file_line}}) {
        std::vector<std::string> lines = split_lines(read_all(stream));
        ASSERT_EQ(lines.size(), size_t{THREADS * LINES});
        // Holds the next number expected from each thread. Lines of different threads may mix
        // freely, but those of one thread must appear in the order it logged them, without gaps.
        std::vector<int> next(THREADS, 0);
        for (const std::string& line : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, *pattern)) << line;
            int t = std::stoi(m[1]);
            ASSERT_LT(t, THREADS);
            EXPECT_EQ(m[2].str(), std::string(200, static_cast<char>('a' + t)));
            EXPECT_EQ(std::stoi(m[3]), next[t]++);
        }
    }
}

// --------------------------------------------------------------------- files

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the X characters in place. Every
        // test gets a new directory, so runs side by side do not meet.
        char pattern[] = "/tmp/tarnwick_core_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the files must go first. A test that makes
        // files without write_file would leave the directory behind.
        for (const std::string& path : created) unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // Creates a file in the test's directory and returns its full path. The path is recorded for
    // TearDown; the contents may hold zero bytes, as the size comes from the string.
    std::string write_file(const char* name, const std::string& contents) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            fwrite(contents.data(), 1, contents.size(), f);
            fclose(f);
        }
        created.push_back(path);
        return path;
    }

    std::string dir;
    std::vector<std::string> created;
};

TEST_F(FileTest, EmptyFileGivesTerminatedEmptyBuffer) {
    std::string path = write_file("empty", "");
    // Starts at a value the file cannot have, so the 0 below proves that file_load stored the
    // length.
    size_t length = 99;
    char* data = file_load(path.c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    // Even an empty file gives a real buffer with a terminating zero, so the result can be used as
    // a C string. The caller releases it with free.
    EXPECT_EQ(data[0], 0);
    free(data);
}

TEST_F(FileTest, BinaryContentsComeBackWhole) {
    // The explicit length of 8 keeps the zero bytes, at which a plain literal would stop. With all
    // 256 byte values added the file has 264 bytes, including line ends and other bytes that a
    // text mode might change.
    std::string contents("ab\0cd\0\0e", 8);
    for (int i = 0; i < 256; i++) contents += static_cast<char>(i);
    std::string path = write_file("binary", contents);
    size_t length = 0;
    char* data = file_load(path.c_str(), &length);
    ASSERT_EQ(length, contents.size());
    EXPECT_EQ(std::string(data, length), contents);
    // The terminator lies one past the reported length and is not counted in it.
    EXPECT_EQ(data[length], 0);
    free(data);

    data = file_load(path.c_str()); // the length is optional
    EXPECT_EQ(std::string(data, contents.size()), contents);
    free(data);
}

// The death tests use fixed paths: their child process runs the test again
// from the start, so it would not see a directory made by the parent.
TEST(FileDeathTest, MissingFileEndsTheProcess) {
    // This style starts the test program anew for the child instead of only forking, which is more
    // reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(file_dir_exists("/nonexistent-tarnwick"));
    // The text is matched as a regular expression against the child's standard error, and the exit
    // code must be 1 as well.
    EXPECT_EXIT(file_load("/nonexistent-tarnwick/missing.ini"), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '/nonexistent-tarnwick/missing.ini', exiting");
}

// A directory opens as a stream here but cannot be read as a file.
TEST(FileDeathTest, DirectoryEndsTheProcessLikeAMissingFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(file_dir_exists("/tmp"));
    EXPECT_EXIT(file_load("/tmp"), ::testing::ExitedWithCode(1), "ERROR: failed to open '/tmp', exiting");
}

TEST_F(FileTest, DirectoryTest) {
    std::string path = write_file("plain", "x");
    EXPECT_TRUE(file_dir_exists(dir.c_str()));
    // A path that exists but is a plain file must give false, just like a missing one.
    EXPECT_FALSE(file_dir_exists(path.c_str()));
    EXPECT_FALSE(file_dir_exists((dir + "/missing").c_str()));
}

// ---------------------------------------------------------------------- List

struct Item {
    int32_t id;
    char tag[12];
};

TEST(ListTest, GrowsBy64AndReturnsTheCopy) {
    List<Item> list;
    list_create(&list);
    // Creating a list allocates nothing; the first add brings the first 64 slots.
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.items, nullptr);
    for (int32_t i = 0; i < 65; i++) {
        Item item{i, "tag"};
        Item* copy = list_add(&list, item);
        // The pointer is checked right after its own add, because a later growth may move the
        // items and leave it stale.
        ASSERT_EQ(copy, list.items + i);
        EXPECT_EQ(copy->id, i);
        EXPECT_NE(copy, &item);
        if (i < 64) {
            EXPECT_EQ(list.capacity, 64) << "after " << i + 1 << " adds";
        }
    }
    // The 65th item is the first that does not fit into 64 slots. All ids are read again
    // afterwards to show that growing kept the earlier items.
    EXPECT_EQ(list.capacity, 128);
    EXPECT_EQ(list.count, 65);
    for (int32_t i = 0; i < 65; i++) EXPECT_EQ(list[i].id, i);
    list_free(&list);
}

TEST(ListTest, ClearResizesToExactly64) {
    List<Item> list;
    list_create(&list);
    for (int32_t i = 0; i < 200; i++) list_add(&list, Item{i, ""});
    // Growth goes in steps of 64, here 64, 128, 192 and 256, the last one at the 193rd add.
    ASSERT_EQ(list.capacity, 256);
    list_clear(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 64);
    // After a clear the next item goes into slot 0 again, without another step of growth.
    EXPECT_EQ(list_add(&list, Item{7, ""}), list.items);
    EXPECT_EQ(list.count, 1);
    list_free(&list);
}

// --------------------------------------------------------------- LockedArray

std::vector<int> contents_of(LockedArray<int>& array) { return {array.data, array.data + array.count}; }

TEST(LockedArrayTest, RemoveMovesTheLastElementIn) {
    LockedArray<int> array;
    locked_array_init(&array, 8);
    for (int v : {10, 11, 12, 13, 14}) locked_array_add(&array, v);
    {
        // locked_array_remove expects the caller to hold the mutex, unlike locked_array_add, which
        // is called without it. The block releases the lock before the array is read or freed.
        std::lock_guard lock(array.mutex);
        locked_array_remove(&array, 1);
    }
    // The 14 from the end fills slot 1 in place of 11, so removal is cheap but does not keep the
    // order.
    EXPECT_EQ(contents_of(array), (std::vector<int>{10, 14, 12, 13}));
    {
        std::lock_guard lock(array.mutex);
        locked_array_remove(&array, 3); // the last one
    }
    EXPECT_EQ(contents_of(array), (std::vector<int>{10, 14, 12}));
    locked_array_free(&array);

    locked_array_init(&array, 8);
    locked_array_add(&array, 5);
    {
        std::lock_guard lock(array.mutex);
        locked_array_remove(&array, 0);
    }
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.data[0], 5); // only the count changed
    locked_array_free(&array);
}

TEST(LockedArrayTest, GrowthDoubles) {
    LockedArray<int> array;
    locked_array_init(&array, 3);
    for (int i = 0; i < 13; i++) {
        locked_array_add(&array, i);
        // The capacity starts at 3 and doubles when an add finds the array full, so the 4th, 7th
        // and 13th adds raise it to 6, 12 and 24.
        int expected = i < 3 ? 3 : i < 6 ? 6 : i < 12 ? 12 : 24;
        EXPECT_EQ(array.capacity, expected) << "after " << i + 1 << " adds";
    }
    for (int i = 0; i < 13; i++) EXPECT_EQ(array.data[i], i);
    locked_array_free(&array);
}

TEST(LockedArrayTest, WalkSkipsTheElementMovedIntoAFreedSlot) {
    LockedArray<int> array;
    locked_array_init(&array, 8);
    for (int v : {0, 1, 2, 3, 4}) locked_array_add(&array, v);
    std::vector<int> visited;
    // A removal does not make the walk look at the same slot again. Here it removes at index 0,
    // keeps index 1, removes at index 2, and then stops because only three elements are left.
    locked_array_walk(&array, [&](int& v) {
        visited.push_back(v);
        return v % 2 == 0; // remove the even ones
    });
    // 4 replaces 0 and 3 replaces 2; neither is visited, so the 4 survives.
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(contents_of(array), (std::vector<int>{4, 1, 3}));
    locked_array_free(&array);
}

TEST(LockedArrayTest, ConcurrentAddsAllLand) {
    constexpr int THREADS = 8;
    constexpr int ADDS = 20000;
    LockedArray<int> array;
    // Starting with a single slot forces many growths while other threads are adding, which is
    // when an element could get lost.
    locked_array_init(&array, 1);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Every thread adds its own range of numbers, so together they give 0 to 159999 once
            // each. After sorting, a lost or doubled value shows as a mismatch with its index.
            for (int i = 0; i < ADDS; i++) locked_array_add(&array, t * ADDS + i);
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(array.count, THREADS * ADDS);
    std::vector<int> values = contents_of(array);
    std::sort(values.begin(), values.end());
    for (int i = 0; i < THREADS * ADDS; i++) ASSERT_EQ(values[i], i);
    locked_array_free(&array);
}

// ------------------------------------------------------------- BlockingQueue

int pop(BlockingQueue<int>* queue) {
    int value = -1;
    queue_pop(queue, &value);
    return value;
}

TEST(BlockingQueueTest, GrowsAndShrinksKeepingOrder) {
    BlockingQueue<int> queue;
    queue_init(&queue, 16);
    for (int i = 0; i < 1000; i++) queue_push(&queue, i);
    EXPECT_EQ(queue.capacity, 1024);
    EXPECT_EQ(queue_count(&queue), 1000);

    int32_t capacity = queue.capacity;
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(pop(&queue), i);
        int32_t count = 999 - i;
        // The expected shrink rule: after a pop the capacity halves when a quarter of it covers
        // what is left, but not below the initial 16. From 1024 the first halving comes with 256
        // values left, and 32 becomes 16 with 8 left.
        if (capacity / 2 >= 16 && capacity / 4 >= count) capacity /= 2;
        ASSERT_EQ(queue.capacity, capacity) << "after popping " << i + 1;
    }
    EXPECT_EQ(queue.capacity, 16);
    queue_free(&queue);
}

// Moves head and tail by `offset` before filling, so that the full queue wraps
// at a different place when it grows.
TEST(BlockingQueueTest, GrowthKeepsOrderWhereverTheQueueWraps) {
    for (int offset : {0, 1, 7, 15}) {
        BlockingQueue<int> queue;
        queue_init(&queue, 16);
        // These pushes and pops leave the queue empty but move its start. With offset 7 the first
        // full queue fills slots 7 to 15 and then 0 to 6, and the 40 values make it grow twice, to
        // 32 and to 64.
        for (int i = 0; i < offset; i++) queue_push(&queue, -1);
        for (int i = 0; i < offset; i++) pop(&queue);
        for (int i = 0; i < 40; i++) queue_push(&queue, i);
        EXPECT_EQ(queue.capacity, 64) << "offset " << offset;
        for (int i = 0; i < 40; i++) ASSERT_EQ(pop(&queue), i) << "offset " << offset;
        queue_free(&queue);
    }
}

// Feeds a queue with consecutive numbers and checks that they come out in order.
class QueueLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { queue_init(&queue, 16); }
    void TearDown() override { queue_free(&queue); }
    void push(int n = 1) {
        for (int i = 0; i < n; i++) queue_push(&queue, next_in++);
    }
    void pop(int n = 1) {
        // The leading colons reach the free function, which this member would otherwise hide.
        for (int i = 0; i < n; i++) ASSERT_EQ(::pop(&queue), next_out++);
    }
    // Push one, pop one, n times (the count stays put).
    void churn(int n) {
        for (int i = 0; i < n; i++) {
            push();
            pop();
        }
    }
    // Churn until the read index reaches `tail`.
    void churn_until_tail(int32_t tail) {
        // The guard ends the loop if the index does not get to the wanted slot, and the assertion
        // below then reports it.
        for (int guard = 0; queue.tail != tail && guard < 1000; guard++) {
            push();
            pop();
        }
        ASSERT_EQ(queue.tail, tail);
    }
    void drain() {
        while (next_out < next_in) pop();
        EXPECT_EQ(queue_count(&queue), 0);
    }

    BlockingQueue<int> queue;
    int next_in = 0;
    int next_out = 0;
};

TEST_F(QueueLayoutTest, ShrinkOfAWrappedQueue) {
    push(17); // grows to 32: tail 16, head 1
    ASSERT_EQ(queue.capacity, 32);
    // Go once round the whole buffer so that no slot still holds a copy left
    // behind by the growth, ending wrapped with tail 20 and head 5.
    churn(36);
    // 36 steps from tail 16 and head 1 in 32 slots give 52 - 32 = 20 and 37 - 32 = 5. The 17
    // values fill slots 20 to 31 and 0 to 4.
    ASSERT_EQ(queue.tail, 20);
    ASSERT_EQ(queue.head, 5);
    // Leaves 9 values, one more than a quarter of 32, so the capacity must not change yet.
    pop(8);
    ASSERT_EQ(queue.capacity, 32);
    pop(); // tail 29, head 5, 8 left: halves while wrapped
    EXPECT_EQ(queue.capacity, 16);
    // The part at the end of the buffer, slots 29 to 31, moves to the new end at 13 to 15, while
    // slots 0 to 4 stay where they are.
    EXPECT_EQ(queue.tail, 13);
    EXPECT_EQ(queue.head, 5);
    drain();
}

TEST_F(QueueLayoutTest, ShrinkOfAnUnwrappedQueueReachingPastTheNewEnd) {
    push(17);
    churn_until_tail(0); // live region 0..17, unwrapped
    ASSERT_EQ(queue.head, 17);
    pop(8);
    ASSERT_EQ(queue.capacity, 32);
    pop(); // tail 9, head 17, 8 left: halves and moves the region down
    EXPECT_EQ(queue.capacity, 16);
    // The live slots are 9 to 16, and slot 16 does not exist in the smaller buffer, so the eight
    // values move to slots 0 to 7.
    EXPECT_EQ(queue.tail, 0);
    EXPECT_EQ(queue.head, 8);
    drain();
}

TEST_F(QueueLayoutTest, ShrinkOfAnUnwrappedQueueInsideTheNewEnd) {
    push(17);
    pop(8); // 9 left
    // The count changes only between 9 and 10 here, so the queue does not shrink before the pop
    // that is being tested.
    churn_until_tail(0);
    ASSERT_EQ(queue.head, 9);
    ASSERT_EQ(queue.capacity, 32);
    pop(); // tail 1, head 9, 8 left: halves in place
    EXPECT_EQ(queue.capacity, 16);
    // Slots 1 to 8 all lie below 16, so both indices stay as they are.
    EXPECT_EQ(queue.tail, 1);
    EXPECT_EQ(queue.head, 9);
    drain();
}

TEST(BlockingQueueTest, BlockedConsumerWakesOnPush) {
    BlockingQueue<int> queue;
    queue_init(&queue, 4);
    std::atomic<bool> done = false;
    // A plain int is enough, as it is read only after the join. The flag is read while the
    // consumer runs and has to be atomic.
    int received = 0;
    std::thread consumer([&] {
        received = pop(&queue);
        done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done) << "pop returned from an empty queue";
    queue_push(&queue, 42);
    consumer.join();
    EXPECT_EQ(received, 42);
    queue_free(&queue);
}

// A replacing batch drops what was queued, keeps its order as the queue grows,
// and reaches every consumer that waits.
TEST(BlockingQueueTest, ReplaceAllDropsQueuedWorkKeepsOrderAndFeedsWaitingConsumers) {
    BlockingQueue<int> queue;
    queue_init(&queue, 16);
    for (int i = 0; i < 9; i++) queue_push(&queue, -1);
    // Leaves eight old values starting at slot 1, so the replacement does not begin with an empty
    // queue at slot 0.
    pop(&queue);
    std::vector<int> batch(40);
    for (int i = 0; i < 40; i++) batch[i] = i;
    queue_replace_all(&queue, batch.data(), 40);
    EXPECT_EQ(queue.capacity, 64);
    EXPECT_EQ(queue_count(&queue), 40);
    for (int i = 0; i < 40; i++) ASSERT_EQ(pop(&queue), i);
    queue_push(&queue, -1);
    // A batch of length 0 is allowed and simply empties the queue.
    queue_replace_all(&queue, batch.data(), 0);
    EXPECT_EQ(queue_count(&queue), 0);

    std::atomic<int> received = 0;
    std::vector<std::thread> consumers;
    // Adding one makes the value 0 count too. The sum is the same whichever consumer gets which
    // value, and a consumer that is not woken would leave its join waiting.
    for (int i = 0; i < 3; i++) consumers.emplace_back([&] { received += pop(&queue) + 1; });
    std::this_thread::sleep_for(50ms);
    queue_replace_all(&queue, batch.data(), 3);
    for (std::thread& t : consumers) t.join();
    EXPECT_EQ(received, 1 + 2 + 3);
    queue_free(&queue);
}

// Workers take one job for every `share` queued, at least one and at most
// `max`, in order, and a batch of results goes in whole and in order.
TEST(BlockingQueueTest, PopShareTakesAPartOfTheQueueInOrder) {
    BlockingQueue<int> queue;
    queue_init(&queue, 16);
    std::vector<int> values(70);
    for (int i = 0; i < 70; i++) values[i] = i;
    queue_push_all(&queue, values.data(), 70);
    ASSERT_EQ(queue_count(&queue), 70);
    struct Step {
        int32_t max, share, taken;
    };
    // 70 queued: 70 / 16 = 4; 66 / 16 = 4 but at most 3; 63 / 64 and 62 / 100
    // round down to none, so one; 61 / 8 = 7.
    const Step steps[] = {{4, 16, 4}, {3, 16, 3}, {4, 64, 1}, {4, 100, 1}, {8, 8, 7}};
    int next = 0;
    for (const Step& s : steps) {
        int out[8] = {};
        ASSERT_EQ(queue_pop_share(&queue, out, s.max, s.share), s.taken) << "max " << s.max << " share " << s.share;
        for (int i = 0; i < s.taken; i++) ASSERT_EQ(out[i], next++);
    }
    EXPECT_EQ(queue_count(&queue), 70 - next);
    // The five steps took 4 + 3 + 1 + 1 + 7 = 16 values, so 54 are left and 54 / 8 gives 6.
    int taken[8] = {};
    ASSERT_EQ(queue_try_pop_share(&queue, taken, 8, 8), 6) << "54 queued: one for every 8";
    for (int i = 0; i < 6; i++) ASSERT_EQ(taken[i], next++);
    while (queue_count(&queue) > 0) ASSERT_EQ(pop(&queue), next++);
    EXPECT_EQ(queue_try_pop_share(&queue, taken, 8, 8), 0) << "a try on an empty queue takes nothing";
    EXPECT_EQ(queue.capacity, 16) << "popping in parts shrinks the queue as single pops do";

    std::atomic<int> received = -1;
    std::thread consumer([&] {
        int out[4];
        const int n = queue_pop_share(&queue, out, 4, 1);
        // The result is 42 only if both values are taken in one pop and in order. A consumer that
        // saw the batch half queued would take one value and store -1.
        received = n == 2 ? out[0] * 10 + out[1] : -n;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(received, -1) << "a share pop returned from an empty queue";
    const int two[2] = {4, 2};
    queue_push_all(&queue, two, 2);
    consumer.join();
    EXPECT_EQ(received, 42);
    queue_free(&queue);
}

// ----------------------------------------------------------------- HashTable

TEST(HashTableTest, HashOfKnownBytes) {
    // The hash starts at 5381 and, for each byte, multiplies by 33 and then xors the byte in. For
    // "ab", 0x2B5C4 * 33 = 0x596E44, and xor 0x62 gives 0x596E26. Bytes from 0x80 up count as
    // negative, so they also flip the upper bits.
    struct Case {
        std::string bytes;
        uint32_t hash;
    };
    // 5381*33 = 177573 = 0x2B5A5; "a" is 0x2B5A5 ^ 0x61; 0x80 sign-extends to 0xFFFFFF80.
    const Case cases[] = {
        {"", 5381u},
        {"a", 0x2B5C4u},
        {"ab", 0x596E26u},
        {"\x80", 0xFFFD4A25u},
        {"a\xff", 0xFFA691BBu},
    };
    for (const Case& c : cases) EXPECT_EQ(hashtable_hash(c.bytes.data(), c.bytes.size()), c.hash) << c.bytes;
}

TEST(HashTableTest, DoublesOnThe65thDistinctKey) {
    HashTable<int32_t, int32_t> table;
    hashtable_create(&table, 64);
    // 64 keys in 64 buckets are still allowed; only a count above the number of buckets doubles
    // it. The lookups afterwards show that every entry can be found under the new bucket count.
    for (int32_t k = 0; k < 64; k++) hashtable_put(&table, k, k * 10);
    EXPECT_EQ(table.bucket_count, 64u);
    hashtable_put(&table, 64, 640);
    EXPECT_EQ(table.bucket_count, 128u);
    EXPECT_EQ(table.count, 65);
    for (int32_t k = 0; k < 65; k++) {
        int32_t* value = hashtable_get(&table, k);
        ASSERT_NE(value, nullptr) << k;
        EXPECT_EQ(*value, k * 10);
    }
    hashtable_free(&table);
}

TEST(HashTableTest, PutOfAnExistingKeyChangesOnlyTheValue) {
    struct Key {
        // Room for five letters and the terminator. Shorter names are filled up with zeros, so
        // equal names are equal in every byte.
        char name[6];
    };
    HashTable<Key, int32_t> table;
    hashtable_create(&table, 64);
    HashEntry<Key, int32_t>* first = hashtable_put(&table, Key{"alpha"}, 1);
    hashtable_put(&table, Key{"beta"}, 2);
    HashEntry<Key, int32_t>* again = hashtable_put(&table, Key{"alpha"}, 3);
    // The second put returns the same entry, so the value is replaced in place and the count stays
    // at 2.
    EXPECT_EQ(again, first);
    EXPECT_EQ(table.count, 2);
    EXPECT_EQ(*hashtable_get(&table, Key{"alpha"}), 3);
    EXPECT_EQ(*hashtable_get(&table, Key{"beta"}), 2);
    EXPECT_EQ(hashtable_get(&table, Key{"gamma"}), nullptr);
    hashtable_free(&table);
}

TEST(HashTableTest, RemovingEveryEntryLeavesEightBuckets) {
    // The three sizes start the removal from 64, 128 and 256 buckets, and all must end at 8.
    for (int32_t entries : {1, 65, 200}) {
        HashTable<int32_t, int32_t> table;
        hashtable_create(&table, 64);
        for (int32_t k = 0; k < entries; k++) hashtable_put(&table, k, k);
        int visited = 0;
        hashtable_iterate(&table, [&](const int32_t&, int32_t&) {
            // Returning true removes the entry being visited. Each entry still has to be visited
            // exactly once although the table empties during the walk.
            visited++;
            return true;
        });
        EXPECT_EQ(visited, entries);
        EXPECT_EQ(table.count, 0);
        EXPECT_EQ(table.bucket_count, 8u) << entries << " entries";
        EXPECT_EQ(hashtable_get(&table, 0), nullptr);
        hashtable_put(&table, 5, 50); // still usable
        EXPECT_EQ(*hashtable_get(&table, 5), 50);
        hashtable_free(&table);
    }
}

TEST(HashTableTest, RemovingSomeKeepsTheOthers) {
    HashTable<int32_t, int32_t> table;
    hashtable_create(&table, 64);
    for (int32_t k = 0; k < 100; k++) hashtable_put(&table, k, k + 100);
    ASSERT_EQ(table.bucket_count, 128u);
    int visited = 0;
    hashtable_iterate(&table, [&](const int32_t& key, int32_t&) {
        visited++;
        return key % 3 == 0;
    });
    EXPECT_EQ(visited, 100);
    // The multiples of 3 from 0 to 99 are 34 keys, so 66 stay, and that is still too many for the
    // table to shrink.
    EXPECT_EQ(table.count, 66);
    EXPECT_EQ(table.bucket_count, 128u);
    for (int32_t k = 0; k < 100; k++) {
        int32_t* value = hashtable_get(&table, k);
        if (k % 3 == 0) {
            EXPECT_EQ(value, nullptr) << k;
        } else {
            // A missing key must stop the test here, because the next line reads through the
            // pointer.
            ASSERT_NE(value, nullptr) << k;
            EXPECT_EQ(*value, k + 100);
        }
    }
    hashtable_free(&table);
}

} // namespace
