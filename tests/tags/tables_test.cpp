/*
 * Checks the fixed lookup tables against known values: the 150 genre names, the eight separator
 * names with the strings SeparatorOf maps them to, and the bitrate table indexed as
 * [version][layer][index]. In that table, row 3 holds the MPEG-1 rates, rows 0 and 2 share the
 * lower MPEG-2 rates, and row 1 and layer 0 are all zero.
 */
#include "app/tags/tables.h"

#include <gtest/gtest.h>

TEST(Tables, GenreNames) {
    ASSERT_EQ(GenreNames.size(), 150);
    EXPECT_EQ(GenreNames[0], "Blues");
    EXPECT_EQ(GenreNames[17], "Rock");
    // The spelling is pinned exactly as the table holds it.
    EXPECT_EQ(GenreNames[67], "Phychedelic");
    EXPECT_EQ(GenreNames[147], "Synth Pop");
    EXPECT_EQ(GenreNames[148], "Unknown");
    EXPECT_EQ(GenreNames[149], "User Defined");
}

TEST(Tables, Separators) {
    ASSERT_EQ(SeparatorNames.size(), 8);
    const char* expected[] = {"", " ", "-", ".", "_", " - ", " . ", " _ "};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(SeparatorOf(SeparatorNames[i]), QString::fromLatin1(expected[i])) << i;
}

TEST(Tables, MpegBitrates) {
    // static_assert checks the table at compile time, so the table must be constexpr. Index 9 of
    // the MPEG-1 Layer III list is 128, so entry [3][1][9] is 128 * 1000 = 128000.
    static_assert(MpegBitrateTable[3][1][9] == 128000);
    static_assert(MpegBitrateTable[2][1][9] == 80000);
    static_assert(MpegBitrateTable[0][1][9] == 80000);
    const int mpeg1Layer2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int mpeg1Layer3[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int mpeg2Layer1[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    const int mpeg2Layer23[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // Index 15 is not compared here; only the all-zero rows are checked across all 16 entries.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(MpegBitrateTable[3][3][i], i * 32000);
        EXPECT_EQ(MpegBitrateTable[3][2][i], mpeg1Layer2[i] * 1000);
        EXPECT_EQ(MpegBitrateTable[3][1][i], mpeg1Layer3[i] * 1000);
        for (int v : {0, 2}) {
            EXPECT_EQ(MpegBitrateTable[v][3][i], mpeg2Layer1[i] * 1000);
            EXPECT_EQ(MpegBitrateTable[v][2][i], mpeg2Layer23[i] * 1000);
            EXPECT_EQ(MpegBitrateTable[v][1][i], mpeg2Layer23[i] * 1000);
        }
    }
    for (int l = 0; l < 4; ++l)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(MpegBitrateTable[1][l][i], 0);
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(MpegBitrateTable[v][0][i], 0);
}
