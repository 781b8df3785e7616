/*
 * Checks qor_buf: an empty buffer has size 0 and null data, assignment takes text or a std::string
 * with embedded zeros, and copies own their bytes.
 */
#include "support/qor_buf.h"

#include <gtest/gtest.h>

TEST(QorBuf, TextAndStringAssignment)
{
    qor_buf a;
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.data_const(), nullptr);
    a = "abc";
    EXPECT_EQ(a.size(), 3u);
    qor_buf b;
    b = std::string("abc");
    EXPECT_EQ(a, b);
    b = std::string("a\0c", 3);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_NE(a, b);
    EXPECT_EQ(qor_buf(), qor_buf());
}

TEST(QorBuf, CopiesAreDeepAndSelfAssignmentKeepsBytes)
{
    qor_buf a;
    a = "hello";
    qor_buf b(a);
    b.data()[0] = 'j';
    EXPECT_EQ(a.str(), "hello");
    EXPECT_EQ(b.str(), "jello");
    qor_buf& self = a;
    a = self;
    EXPECT_EQ(a.str(), "hello");
    // The source overlaps the buffer's own storage and must survive the copy.
    a.copy(a.data_const() + 1, 3);  // from its own bytes
    EXPECT_EQ(a.str(), "ell");
    a.dealloc();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(a.alloc(10));
    EXPECT_EQ(a.size(), 10u);
}
