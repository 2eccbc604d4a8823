// Test entry point: gives every test the source and build directories, whoever runs the binary.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("DSPCAL_SOURCE_DIR", DSPCAL_SOURCE_DIR, 0);
    setenv("DSPCAL_BINARY_DIR", DSPCAL_BINARY_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
