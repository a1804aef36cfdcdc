/*
 * Tests that TlsaRecords keeps records in the order they were added. add reads raw record data
 * whose first three bytes are usage, selector and matching type, and keeps the rest as the
 * record's data. Input shorter than three bytes is refused and not stored.
 */
#include "resolver/records/tlsa_records.h"

#include <gtest/gtest.h>

using Zorvane::Dns::TlsaRecords;

TEST(TlsaRecords, KeepsRecordsInOrderWithTheirFullData)
{
    const unsigned char first[] = {3, 1, 1, 0xAB, 0x00, 0xCD};
    const unsigned char second[] = {0, 0, 1};
    const unsigned char third[] = {2, 0, 2, 0x00};
    const unsigned char tooShort[] = {3, 1};
    TlsaRecords records;
    EXPECT_TRUE(records.add(first, sizeof first));
    EXPECT_TRUE(records.add(second, sizeof second));
    // Two bytes cannot hold the three fields, so add returns false and the later record still
    // becomes index 2.
    EXPECT_FALSE(records.add(tooShort, sizeof tooShort));
    EXPECT_TRUE(records.add(third, sizeof third));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].usage(), 3);
    EXPECT_EQ(records[0].selector(), 1);
    EXPECT_EQ(records[0].matchingtype(), 1);
    ASSERT_EQ(records[0].size(), 3u);
    // The zero byte inside the data is kept, so the data is not cut at a zero byte.
    EXPECT_EQ(records[0].data()[1], 0x00);
    EXPECT_EQ(records[0].data()[2], 0xCD);
    // Exactly three bytes give a record with an empty data part.
    EXPECT_EQ(records[1].size(), 0u);
    EXPECT_EQ(records[2].usage(), 2);
    EXPECT_EQ(records[2].matchingtype(), 2);
    EXPECT_EQ(records[2].size(), 1u);
    // After the move, kept still reads the first record's data bytes.
    TlsaRecords kept = std::move(records);
    EXPECT_EQ(kept[0].data()[0], 0xAB);
}
