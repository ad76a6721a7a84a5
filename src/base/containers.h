// Containers shared between modules and threads:
//   LockedArray   growable array with its own mutex, for the per-frame entity
//                 arrays (particles, tracers, grenades, debris, sound sources);
//   BlockingQueue growing and shrinking ring buffer that hands owned work
//                 between the main thread and the workers;
//   HashTable     separate chaining over plain keys, compared byte by byte.
// Elements are plain data moved with memcpy.
#pragma once

#include "base/log.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

// ---------------------------------------------------------------- LockedArray

template <typename T> struct LockedArray {
    static_assert(std::is_trivially_copyable_v<T>, "LockedArray elements are moved with memcpy");
    T* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0; // elements
    std::mutex mutex;
};

template <typename T> void locked_array_init(LockedArray<T>* array, int32_t initial_capacity) {
    if (initial_capacity < 1) initial_capacity = 1;
    array->data = static_cast<T*>(malloc(sizeof(T) * initial_capacity));
    array->count = 0;
    array->capacity = initial_capacity;
}

template <typename T> void locked_array_add(LockedArray<T>* array, const T& element) {
    std::lock_guard lock(array->mutex);
    if (array->count == array->capacity) {
        array->capacity *= 2;
        array->data = static_cast<T*>(realloc(array->data, sizeof(T) * array->capacity));
    }
    memcpy(static_cast<void*>(array->data + array->count), &element, sizeof(T));
    array->count++;
}

// Called with the mutex held, during a walk: the last element takes the
// removed one's place, so order is not kept.
template <typename T> void locked_array_remove(LockedArray<T>* array, int32_t index) {
    if (array->count > 1) array->data[index] = array->data[array->count - 1];
    array->count--;
}

// Walks the array under its mutex; fn(element) returns true to remove it.
// As with locked_array_remove, the element moved into a freed slot is not
// visited in the same pass.
template <typename T, typename Fn> void locked_array_walk(LockedArray<T>* array, Fn&& fn) {
    std::lock_guard lock(array->mutex);
    for (int32_t i = 0; i < array->count; i++)
        if (fn(array->data[i])) locked_array_remove(array, i);
}

template <typename T> void locked_array_free(LockedArray<T>* array) {
    std::lock_guard lock(array->mutex);
    free(array->data);
    array->data = nullptr;
    array->count = array->capacity = 0;
}

// -------------------------------------------------------------- BlockingQueue

template <typename T> struct BlockingQueue {
    static_assert(std::is_trivially_copyable_v<T>, "BlockingQueue elements are moved with memcpy");
    T* data = nullptr;
    int32_t min_capacity = 0;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t head = 0; // next write index
    int32_t tail = 0; // next read index
    std::mutex mutex;
    std::condition_variable condition;
};

template <typename T> void queue_init(BlockingQueue<T>* queue, int32_t capacity) {
    if (capacity < 1) capacity = 1;
    queue->data = static_cast<T*>(malloc(sizeof(T) * capacity));
    queue->min_capacity = queue->capacity = capacity;
    queue->count = queue->head = queue->tail = 0;
}

namespace detail {
// Takes a queue's mutex, trying for a while before sleeping on it. Its holders
// keep it for a few dozen nanoseconds, so a thread that finds it taken almost
// always gets it soon; sleeping instead would cost a system call to wake it
// and the scheduler's delay, far longer than the wait.
inline void lock_briefly_held(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 256; i++) {
        if (lock.try_lock()) return;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

// Appends one element; the caller holds the mutex.
template <typename T> void queue_append(BlockingQueue<T>* queue, const T& element) {
    if (queue->count == queue->capacity) {
        int32_t old_capacity = queue->capacity;
        int32_t capacity = old_capacity * 2;
        T* data = static_cast<T*>(realloc(queue->data, sizeof(T) * capacity));
        if (!data) log_out_of_memory("queue_push", __LINE__);
        queue->data = data;
        // Full means the live region wraps: its upper part moves to the new end.
        if (queue->tail >= queue->head) {
            int32_t growth = capacity - old_capacity;
            memmove(static_cast<void*>(data + queue->tail + growth), data + queue->tail,
                    sizeof(T) * (old_capacity - queue->tail));
            queue->tail += growth;
        }
        queue->capacity = capacity;
    }
    memcpy(static_cast<void*>(queue->data + queue->head), &element, sizeof(T));
    queue->count++;
    queue->head = (queue->head + 1) % queue->capacity;
}
} // namespace detail

template <typename T> void queue_push(BlockingQueue<T>* queue, const T& element) {
    {
        std::unique_lock lock(queue->mutex, std::defer_lock);
        detail::lock_briefly_held(lock);
        detail::queue_append(queue, element);
    }
    queue->condition.notify_one();
}

// Drops every queued element and pushes n in their place under the same hold
// of the mutex, then wakes every waiter, which finds the new elements rather
// than an empty queue.
template <typename T> void queue_replace_all(BlockingQueue<T>* queue, const T* elements, int32_t n) {
    {
        std::unique_lock lock(queue->mutex, std::defer_lock);
        detail::lock_briefly_held(lock);
        queue->count = queue->head = queue->tail = 0;
        for (int32_t i = 0; i < n; i++) detail::queue_append(queue, elements[i]);
    }
    queue->condition.notify_all();
}

namespace detail {
template <typename T> void queue_shrink(BlockingQueue<T>* queue) {
    int32_t old_capacity = queue->capacity;
    int32_t capacity = old_capacity / 2;
    if (queue->head < queue->tail) {
        // Wrapped: the upper part moves down so that it ends at the new end.
        int32_t upper = old_capacity - queue->tail;
        memmove(static_cast<void*>(queue->data + capacity - upper), queue->data + queue->tail,
                sizeof(T) * upper);
        queue->tail -= old_capacity - capacity;
    } else if (capacity < queue->head && queue->tail < queue->head) {
        memmove(static_cast<void*>(queue->data), queue->data + queue->tail, sizeof(T) * queue->count);
        queue->tail = 0;
        queue->head = queue->count;
    }
    T* data = static_cast<T*>(realloc(queue->data, sizeof(T) * capacity));
    if (data) queue->data = data; // a failed shrink keeps the larger block, which is still valid
    queue->capacity = capacity;
    queue->head %= capacity;
    queue->tail %= capacity;
}
} // namespace detail

namespace detail {
// Takes the oldest element; the caller holds the mutex and the queue is not empty.
template <typename T> void queue_take(BlockingQueue<T>* queue, T* out) {
    memcpy(static_cast<void*>(out), queue->data + queue->tail, sizeof(T));
    queue->tail = (queue->tail + 1) % queue->capacity;
    queue->count--;
    if (queue->capacity / 2 >= queue->min_capacity && queue->capacity / 4 >= queue->count)
        queue_shrink(queue);
}
} // namespace detail

// Blocks while the queue is empty.
template <typename T> void queue_pop(BlockingQueue<T>* queue, T* out) {
    {
        std::unique_lock lock(queue->mutex, std::defer_lock);
        detail::lock_briefly_held(lock);
        queue->condition.wait(lock, [queue] { return queue->count > 0; });
        detail::queue_take(queue, out);
    }
    queue->condition.notify_one();
}

// Blocks while the queue is empty, then takes the oldest elements: one for
// every `share` queued, at least one and at most `max`; returns how many.
// Workers that take a few jobs at a time while many are queued meet on the
// mutex less often, and near the end they take one at a time, so none is
// left with a long tail.
template <typename T> int32_t queue_pop_share(BlockingQueue<T>* queue, T* out, int32_t max, int32_t share) {
    int32_t n;
    {
        std::unique_lock lock(queue->mutex, std::defer_lock);
        detail::lock_briefly_held(lock);
        queue->condition.wait(lock, [queue] { return queue->count > 0; });
        n = queue->count / (share > 0 ? share : 1);
        n = n < 1 ? 1 : n > max ? max : n;
        for (int32_t i = 0; i < n; i++) detail::queue_take(queue, out + i);
    }
    queue->condition.notify_one();
    return n;
}

// The same without waiting: takes nothing and returns 0 while the queue is empty.
template <typename T> int32_t queue_try_pop_share(BlockingQueue<T>* queue, T* out, int32_t max, int32_t share) {
    std::unique_lock lock(queue->mutex, std::defer_lock);
    detail::lock_briefly_held(lock);
    if (queue->count == 0) return 0;
    int32_t n = queue->count / (share > 0 ? share : 1);
    n = n < 1 ? 1 : n > max ? max : n;
    for (int32_t i = 0; i < n; i++) detail::queue_take(queue, out + i);
    return n;
}

// Pushes n elements under one hold of the mutex.
template <typename T> void queue_push_all(BlockingQueue<T>* queue, const T* elements, int32_t n) {
    if (n <= 0) return;
    {
        std::unique_lock lock(queue->mutex, std::defer_lock);
        detail::lock_briefly_held(lock);
        for (int32_t i = 0; i < n; i++) detail::queue_append(queue, elements[i]);
    }
    if (n == 1)
        queue->condition.notify_one();
    else
        queue->condition.notify_all();
}

template <typename T> int32_t queue_count(BlockingQueue<T>* queue) {
    std::lock_guard lock(queue->mutex);
    return queue->count;
}

// Drops every queued element (the storage keeps its size).
template <typename T> void queue_clear(BlockingQueue<T>* queue) {
    std::lock_guard lock(queue->mutex);
    queue->count = queue->head = queue->tail = 0;
}

template <typename T> void queue_free(BlockingQueue<T>* queue) {
    std::lock_guard lock(queue->mutex);
    free(queue->data);
    queue->data = nullptr;
    queue->capacity = queue->count = queue->head = queue->tail = 0;
}

// ------------------------------------------------------------------ HashTable

// The djb2 variant over the key's bytes; bytes are sign-extended as a char is.
inline uint32_t hashtable_hash(const void* key, size_t size) {
    const auto* bytes = static_cast<const int8_t*>(key);
    uint32_t h = 5381;
    for (size_t i = 0; i < size; i++) h = (h * 33) ^ static_cast<uint32_t>(static_cast<int32_t>(bytes[i]));
    return h;
}

template <typename K, typename V> struct HashEntry {
    HashEntry* next;
    K key;
    V value;
};

template <typename K, typename V> struct HashTable {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "HashTable keys and values are plain bytes");
    int32_t count = 0;
    uint32_t bucket_count = 0;
    HashEntry<K, V>** buckets = nullptr;
};

template <typename K, typename V> void hashtable_create(HashTable<K, V>* table, uint32_t bucket_count) {
    if (bucket_count < 1) bucket_count = 1;
    table->count = 0;
    table->bucket_count = bucket_count;
    table->buckets = static_cast<HashEntry<K, V>**>(calloc(bucket_count, sizeof(HashEntry<K, V>*)));
    if (!table->buckets) log_out_of_memory("hashtable_create", __LINE__);
}

namespace detail {
template <typename K> uint32_t hashtable_bucket(const K& key, uint32_t bucket_count) {
    return hashtable_hash(&key, sizeof(K)) % bucket_count;
}

template <typename K, typename V> void hashtable_resize(HashTable<K, V>* table, uint32_t n) {
    if (n <= 7) {
        if (table->bucket_count <= 8) return;
        n = 8;
    }
    auto** buckets = static_cast<HashEntry<K, V>**>(calloc(n, sizeof(HashEntry<K, V>*)));
    if (!buckets) log_out_of_memory("hashtable_resize", __LINE__);
    for (uint32_t b = 0; b < table->bucket_count; b++) {
        HashEntry<K, V>* entry = table->buckets[b];
        while (entry) {
            HashEntry<K, V>* next = entry->next;
            uint32_t target = hashtable_bucket(entry->key, n);
            entry->next = buckets[target];
            buckets[target] = entry;
            entry = next;
        }
    }
    free(table->buckets);
    table->buckets = buckets;
    table->bucket_count = n;
}
} // namespace detail

template <typename K, typename V> V* hashtable_get(HashTable<K, V>* table, const K& key) {
    for (auto* e = table->buckets[detail::hashtable_bucket(key, table->bucket_count)]; e; e = e->next)
        if (memcmp(&e->key, &key, sizeof(K)) == 0) return &e->value;
    return nullptr;
}

// Inserts a copy of the pair, or overwrites the value stored under an equal key.
template <typename K, typename V>
HashEntry<K, V>* hashtable_put(HashTable<K, V>* table, const K& key, const V& value) {
    if (static_cast<uint32_t>(table->count) == table->bucket_count)
        detail::hashtable_resize(table, table->bucket_count * 2);
    uint32_t b = detail::hashtable_bucket(key, table->bucket_count);
    for (auto* e = table->buckets[b]; e; e = e->next) {
        if (memcmp(&e->key, &key, sizeof(K)) == 0) {
            memcpy(static_cast<void*>(&e->value), &value, sizeof(V));
            return e;
        }
    }
    auto* entry = static_cast<HashEntry<K, V>*>(malloc(sizeof(HashEntry<K, V>)));
    if (!entry) log_out_of_memory("hashtable_put", __LINE__);
    memcpy(static_cast<void*>(&entry->key), &key, sizeof(K));
    memcpy(static_cast<void*>(&entry->value), &value, sizeof(V));
    entry->next = table->buckets[b];
    table->buckets[b] = entry;
    table->count++;
    return entry;
}

// Calls fn(key, value) for every entry, bucket by bucket and along each chain;
// an entry for which fn returns true is unlinked and freed during the walk.
template <typename K, typename V, typename Fn> void hashtable_iterate(HashTable<K, V>* table, Fn&& fn) {
    bool removed = false;
    for (uint32_t b = 0; b < table->bucket_count; b++) {
        HashEntry<K, V>** link = &table->buckets[b];
        while (*link) {
            HashEntry<K, V>* entry = *link;
            if (fn(static_cast<const K&>(entry->key), entry->value)) {
                *link = entry->next;
                free(entry);
                table->count--;
                removed = true;
            } else {
                link = &entry->next;
            }
        }
    }
    if (removed && table->count == 0) detail::hashtable_resize(table, 1);
}

template <typename K, typename V> void hashtable_free(HashTable<K, V>* table) {
    if (table->buckets) hashtable_iterate(table, [](const K&, V&) { return true; });
    free(table->buckets);
    table->buckets = nullptr;
    table->bucket_count = 0;
}
