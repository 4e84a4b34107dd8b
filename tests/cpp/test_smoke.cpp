/*
 * Checks that document/zelk.hpp compiles; the one test succeeds unconditionally at run time.
 */
#include <gtest/gtest.h>
#include "document/zelk.hpp"
TEST(Smoke, Builds) { SUCCEED(); }
