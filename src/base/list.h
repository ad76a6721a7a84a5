// List: a growable array of plain elements, owned by one thread.
// It grows by 64 elements at a time, so a list that is filled once and then
// read (configuration, bindings, menu rows) wastes little and reallocates rarely.
#pragma once

#include "base/log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

inline constexpr int32_t LIST_GROWTH = 64;

template <typename T> struct List {
    static_assert(std::is_trivially_copyable_v<T>, "List elements are moved with memcpy");
    T* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0; // elements allocated

    T& operator[](int32_t i) { return items[i]; }
    const T& operator[](int32_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
};

template <typename T> void list_create(List<T>* list) {
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

template <typename T> T* list_add(List<T>* list, const T& element) {
    if (list->capacity < list->count + 1) {
        int32_t capacity = list->capacity + LIST_GROWTH;
        T* items = static_cast<T*>(realloc(list->items, sizeof(T) * capacity));
        if (!items) log_out_of_memory("list_add", __LINE__);
        list->items = items;
        list->capacity = capacity;
    }
    T* slot = list->items + list->count;
    memcpy(static_cast<void*>(slot), &element, sizeof(T));
    list->count++;
    return slot;
}

// Empties the list and resizes its storage to exactly 64 elements (kept as it
// was when that reallocation fails).
template <typename T> void list_clear(List<T>* list) {
    list->count = 0;
    T* items = static_cast<T*>(realloc(list->items, sizeof(T) * LIST_GROWTH));
    if (items) {
        list->items = items;
        list->capacity = LIST_GROWTH;
    }
}

template <typename T> void list_free(List<T>* list) {
    free(list->items);
    list_create(list);
}
