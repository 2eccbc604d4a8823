// Growable array of untyped item pointers; the items belong to the collection's owner.
#pragma once
#include <cstdint>

class TMyCollection {
public:
    // capacity: slots of the first allocation; delta: slots added each time the array is full.
    TMyCollection(int32_t capacity, int32_t delta);
    virtual ~TMyCollection();
    TMyCollection(const TMyCollection&) = delete;
    TMyCollection& operator=(const TMyCollection&) = delete;

    // 1 when stored at index Count() - 1; 0 when the array could not grow (the caller keeps the item).
    virtual int Add(void* item);
    // The item at index, or nullptr outside 0 .. Count() - 1.
    void* At(int32_t index) const;
    // Frees every non-null item with free(); Count() becomes 0, the array is kept for reuse.
    void FreeAll();
    // Frees one item and leaves a null slot; Count() is unchanged.
    void FreeAt(int32_t index);

    int32_t Count() const { return count; }
    int32_t Capacity() const { return capacity; }
    int32_t Delta() const { return delta; }

private:
    void** items = nullptr;
    int32_t count = 0;
    int32_t capacity;
    int32_t delta;
};
