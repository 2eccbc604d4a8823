// Growable pointer array used by the settings reader for its sections and key records.
#include "settings/collection.h"

#include <cstdlib>

TMyCollection::TMyCollection(int32_t capacity, int32_t delta)
    // Below 1 the first Add or a full array would store past the end of what was allocated.
    : capacity(capacity < 1 ? 1 : capacity), delta(delta < 1 ? 1 : delta)
{
}

TMyCollection::~TMyCollection()
{
    std::free(items);
}

int TMyCollection::Add(void* item)
{
    if (items == nullptr) {
        items = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(capacity)));
        if (items == nullptr)
            return 0;
    } else if (count == capacity) {
        if (capacity > INT32_MAX - delta)
            return 0;
        const int32_t grown = capacity + delta;
        void** moved = static_cast<void**>(std::realloc(items, sizeof(void*) * static_cast<size_t>(grown)));
        if (moved == nullptr)
            return 0;
        items = moved;
        capacity = grown;
    }
    items[count++] = item;
    return 1;
}

void* TMyCollection::At(int32_t index) const
{
    if (index < 0 || index >= count)
        return nullptr;
    return items[index];
}

void TMyCollection::FreeAll()
{
    for (int32_t i = 0; i < count; ++i) {
        std::free(items[i]);
        items[i] = nullptr;
    }
    count = 0;
}

void TMyCollection::FreeAt(int32_t index)
{
    if (index < 0 || index >= count)
        return;
    std::free(items[index]);
    items[index] = nullptr;
}
