// The object library zorvane_test_header compiles this file only so that it
// has one: what counts is the precompiled gtest.h it makes for the tests.
