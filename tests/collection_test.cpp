// TMyCollection: growth by its step, bounds of At, and who frees what.
#include "settings/collection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

char* HeapText(const char* text)
{
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

}  // namespace

TEST(Collection, GrowsByItsStepAfterTheFirstAllocation)
{
    TMyCollection c(2, 3);
    int values[9];
    // Capacity after each Add: the first allocation ignores the step.
    const int expected[9] = {2, 2, 5, 5, 5, 8, 8, 8, 11};
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(c.Add(&values[i]), 1);
        EXPECT_EQ(c.Count(), i + 1);
        EXPECT_EQ(c.Capacity(), expected[i]) << "after Add " << i + 1;
    }
    // Items keep their indices across reallocations.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(c.At(i), &values[i]);
}

TEST(Collection, AtOutsideTheItemsGivesNull)
{
    TMyCollection c(4, 1);
    EXPECT_EQ(c.At(0), nullptr);  // before the first Add there is no array at all
    int a = 0, b = 0;
    c.Add(&a);
    c.Add(&b);
    EXPECT_EQ(c.At(0), &a);
    EXPECT_EQ(c.At(1), &b);
    EXPECT_EQ(c.At(2), nullptr);  // index equal to the count, inside the capacity
    EXPECT_EQ(c.At(-1), nullptr);
    EXPECT_EQ(c.At(4), nullptr);
}

TEST(Collection, FreeAtLeavesANullSlotAndFreeAllSkipsIt)
{
    // AddressSanitizer reports a double free or a leak if either frees the wrong slots.
    TMyCollection c(10, 1);
    c.Add(HeapText("one"));
    c.Add(HeapText("two"));
    c.Add(HeapText("three"));
    c.FreeAt(1);
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.At(1), nullptr);
    EXPECT_STREQ(static_cast<char*>(c.At(0)), "one");
    EXPECT_STREQ(static_cast<char*>(c.At(2)), "three");
    c.FreeAt(3);   // outside the items: nothing happens
    c.FreeAt(-1);
    c.FreeAll();
    EXPECT_EQ(c.Count(), 0);
    EXPECT_EQ(c.At(0), nullptr);
}

TEST(Collection, RefillsAfterFreeAllInTheSameArray)
{
    TMyCollection c(2, 1);
    c.Add(HeapText("a"));
    c.Add(HeapText("b"));
    c.Add(HeapText("c"));
    EXPECT_EQ(c.Capacity(), 3);
    c.FreeAll();
    EXPECT_EQ(c.Capacity(), 3);
    c.Add(HeapText("d"));
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(c.Capacity(), 3);
    EXPECT_STREQ(static_cast<char*>(c.At(0)), "d");
    c.FreeAll();
}

TEST(Collection, DestructionLeavesTheItemsToTheirOwner)
{
    char* item = HeapText("still mine");
    {
        TMyCollection* c = new TMyCollection(1, 1);
        c->Add(item);
        delete c;  // through the virtual destructor, as owners do
    }
    // Use after free would be reported here if the collection had freed the item.
    EXPECT_STREQ(item, "still mine");
    std::free(item);
}

TEST(Collection, UnusableSizesStillTakeItems)
{
    // A capacity or step below one would leave no room for the next item: one slot is the least.
    TMyCollection c(0, 0);
    int values[3];
    for (int& v : values)
        ASSERT_EQ(c.Add(&v), 1);
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.Capacity(), 3);
    EXPECT_EQ(c.At(2), &values[2]);
}
