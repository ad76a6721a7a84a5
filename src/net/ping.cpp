// The ping and LAN threads.
//
//   requests       ping_post, lan_post, ping_queues_clear, ping_requests_clear, ping_shutdown
//   ping thread    send, wait in windows of 2.5 s, resend up to three times
//   LAN thread     broadcast to the port range, read answers for 8 s
#include "net/ping.h"

#include "base/frame.h"
#include "base/log.h"

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

LanTargets lan_targets = {ENET_HOST_BROADCAST, 32882, 10};
float (*ping_clock)() = frame_clock_seconds;

namespace {

struct PingRequest {
    PingMap* map; // null for the LAN thread
    PingCallback callback;
    uint8_t stop;
};

// Never destroyed: a thread may still wait on a queue's condition variable
// when the program exits, and destroying it would wait for that thread.
auto& ping_queue = *new BlockingQueue<PingRequest>;
auto& lan_queue = *new BlockingQueue<PingRequest>;
bool started = false;
// ping_shutdown waits for the threads, so that no answer reaches a caller's
// state while the program tears it down; the windows give way to it.
std::atomic<bool> stopping{false};
auto& ping_thread = *new std::thread;
auto& lan_thread = *new std::thread;
constexpr enet_uint32 WAIT_SLICE_MS = 50;

void send_text(ENetSocket socket, uint32_t host, uint16_t port, const char* text) {
    ENetAddress address = {host, port};
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(text);
    buffer.dataLength = strlen(text);
    enet_socket_send(socket, &address, &buffer, 1); // a failed send is a server that does not answer
}

// Waits up to `seconds` for a datagram; its length, or -1 when none came or
// the threads are asked to end.
int receive_within(ENetSocket socket, float seconds, uint8_t* data, ENetAddress* from) {
    enet_uint32 ms = seconds > 0 ? static_cast<enet_uint32>(seconds * 1000) : 0;
    for (;;) {
        if (stopping) return -1;
        enet_uint32 slice = std::min(ms, WAIT_SLICE_MS), condition = ENET_SOCKET_WAIT_RECEIVE;
        if (enet_socket_wait(socket, &condition, slice) != 0) return -1;
        if (condition & ENET_SOCKET_WAIT_RECEIVE) break;
        if (ms <= slice) return -1;
        ms -= slice;
    }
    ENetBuffer buffer = {data, PING_RECEIVE_SIZE};
    return enet_socket_receive(socket, from, &buffer, 1);
}

void send_hello_all(ENetSocket socket, PingMap* map, int attempt) {
    float now = ping_clock();
    hashtable_iterate(map, [&](const PingKey&, PingTarget& target) {
        if (attempt > 0) log_warn("Ping timeout on %s, retrying (%i)", target.identifier, attempt);
        send_text(socket, target.host, target.port, "HELLO");
        target.send_time = now;
        return false;
    });
}

// One window: answers are matched to their targets, which leave the map.
void ping_window(ENetSocket socket, PingMap* map, PingCallback callback) {
    uint8_t data[PING_RECEIVE_SIZE];
    float start = ping_clock();
    while (map->count > 0 && !stopping) {
        float left = PING_WINDOW_SECONDS - (ping_clock() - start);
        if (left <= 0) break;
        ENetAddress from;
        int length = receive_within(socket, left, data, &from);
        if (length <= 0 || !ping_answer_valid(data, static_cast<size_t>(length))) continue;
        PingKey key = ping_key(from.host, from.port);
        PingTarget* target = hashtable_get(map, key);
        if (!target) continue;
        callback(nullptr, ping_clock() - target->send_time, target->identifier);
        hashtable_iterate(map, [&](const PingKey& k, PingTarget&) { return memcmp(&k, &key, sizeof key) == 0; });
    }
}

void ping_request(ENetSocket socket, const PingRequest& request) {
    PingMap* map = request.map;
    send_hello_all(socket, map, 0);
    for (int attempt = 0;;) {
        ping_window(socket, map, request.callback);
        if (map->count == 0 || stopping) break;
        send_hello_all(socket, map, attempt);
        if (++attempt == PING_WINDOWS) {
            log_warn("Some servers did not reply to ping requests");
            break;
        }
    }
    hashtable_free(map);
    delete map;
}

void lan_request(ENetSocket socket, const PingRequest& request) {
    float start = ping_clock();
    for (int i = 0; i < lan_targets.port_count; i++)
        send_text(socket, lan_targets.host, static_cast<uint16_t>(lan_targets.first_port + i), "HELLOLAN");
    bool found = false;
    uint8_t data[PING_RECEIVE_SIZE];
    while (!stopping) {
        float left = LAN_WINDOW_SECONDS - (ping_clock() - start);
        if (left <= 0) break;
        ENetAddress from;
        int length = receive_within(socket, left, data, &from);
        if (length <= 0) continue;
        ServerEntry entry;
        if (!json_read_lan_answer(reinterpret_cast<const char*>(data), static_cast<size_t>(length), &entry)) {
            log_warn("LAN answer from port %u is not a JSON object; ignored", from.port);
            continue;
        }
        float seconds = ping_clock() - start;
        entry.ping = static_cast<int32_t>(std::ceil(seconds * 1000));
        snprintf(entry.identifier, 31, "kzr://%u:%u", from.host, from.port);
        snprintf(entry.country, sizeof entry.country, "LAN");
        request.callback(&entry, seconds, nullptr);
        found = true;
    }
    if (!found) log_info("No local servers found");
}

void worker(BlockingQueue<PingRequest>* queue, ENetSocket socket, bool lan) {
    for (;;) {
        PingRequest request;
        queue_pop(queue, &request);
        if (request.stop) break;
        if (lan) lan_request(socket, request);
        else ping_request(socket, request);
    }
    enet_socket_destroy(socket);
}

ENetSocket make_socket(bool broadcast) {
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (socket == ENET_SOCKET_NULL) return socket;
    enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
    if (broadcast) enet_socket_set_option(socket, ENET_SOCKOPT_BROADCAST, 1);
    return socket;
}

// A request with a map that no thread will take still owns it.
void drop_requests(BlockingQueue<PingRequest>* queue) {
    std::lock_guard lock(queue->mutex);
    for (int32_t i = 0; i < queue->count; i++) {
        PingRequest& request = queue->data[(queue->tail + i) % queue->capacity];
        if (request.map) {
            hashtable_free(request.map);
            delete request.map;
        }
    }
    queue->count = queue->head = queue->tail = 0;
}

} // namespace

bool ping_init() {
    if (started) return true;
    if (enet_initialize() != 0) {
        log_error("Could not initialise ENet; server discovery is off");
        return false;
    }
    ENetSocket ping_socket = make_socket(false), lan_socket = make_socket(true);
    if (ping_socket == ENET_SOCKET_NULL || lan_socket == ENET_SOCKET_NULL) {
        log_error("Could not create the discovery sockets; server discovery is off");
        if (ping_socket != ENET_SOCKET_NULL) enet_socket_destroy(ping_socket);
        if (lan_socket != ENET_SOCKET_NULL) enet_socket_destroy(lan_socket);
        return false;
    }
    if (!ping_queue.data) queue_init(&ping_queue, 4); // a start after ping_shutdown keeps them
    if (!lan_queue.data) queue_init(&lan_queue, 4);
    ping_thread = std::thread(worker, &ping_queue, ping_socket, false);
    lan_thread = std::thread(worker, &lan_queue, lan_socket, true);
    started = true;
    return true;
}

PingKey ping_key(uint32_t host, uint16_t port) {
    return PingKey{port, host, 0};
}

void ping_post(PingMap* map, PingCallback callback) {
    if (!started) {
        hashtable_free(map);
        delete map;
        return;
    }
    queue_push(&ping_queue, PingRequest{map, callback, 0});
}

void lan_post(PingCallback callback) {
    if (started) queue_push(&lan_queue, PingRequest{nullptr, callback, 0});
}

void ping_queues_clear() {
    if (!started) return;
    drop_requests(&ping_queue);
    drop_requests(&lan_queue);
}

void ping_requests_clear() {
    if (started) drop_requests(&ping_queue);
}

void ping_shutdown() {
    if (!started) return;
    ping_queues_clear();
    stopping = true;
    queue_push(&ping_queue, PingRequest{nullptr, nullptr, 1});
    queue_push(&lan_queue, PingRequest{nullptr, nullptr, 1});
    ping_thread.join();
    lan_thread.join();
    stopping = false;
    started = false;
}

bool ping_answer_valid(const uint8_t* data, size_t length) {
    static const uint8_t EXPECTED[3] = {'H', 'I', 0};
    return memcmp(data, EXPECTED, std::min<size_t>(length, 3)) == 0;
}
