#pragma once
// The constant tables shared by the tag engine, the naming schemes and the tag windows:
// genre names, file-name separators and MPEG audio bit rates. All are usable before start-up.

#include <QString>
#include <QStringList>

#include <array>

// 150 names: 0-147 the ID3v1 genres (the byte stored in the ID3v1.1 record),
// 148 "Unknown", 149 "User Defined".
extern const QStringList GenreNames;

// The eight file-name separator entries; the separator is the entry's text before its last "(".
extern const QStringList SeparatorNames;

// The separator an entry stands for: its text before the last "(" ("(none)" gives "").
QString SeparatorOf(const QString& entry);

// Bit rates in bit/s by raw version bits (0-3), raw layer bits (0-3) and bit-rate index (0-15).
using MpegBitrateArray = std::array<std::array<std::array<qint32, 16>, 4>, 4>;

constexpr MpegBitrateArray MakeMpegBitrateTable() {
    MpegBitrateArray t{};
    for (int v = 0; v < 4; ++v) {
        for (int l = 0; l < 4; ++l) {
            for (int i = 0; i < 16; ++i) {
                int k = 0;
                if (v == 3 && l == 3) {
                    k = i <= 14 ? i * 32 : 0;
                } else if (v == 3 && l == 2) {
                    if (i == 1) k = 32;
                    else if (i == 2) k = 48;
                    else if (i == 3) k = 56;
                    else if (i >= 4 && i <= 8) k = (i - 4) * 16 + 64;
                    else if (i >= 9 && i <= 12) k = (i - 9) * 32 + 160;
                    else if (i == 13 || i == 14) k = (i - 13) * 64 + 320;
                } else if (v == 3 && l == 1) {
                    if (i >= 1 && i <= 4) k = (i - 1) * 8 + 32;
                    else if (i >= 5 && i <= 8) k = (i - 5) * 16 + 64;
                    else if (i >= 9 && i <= 12) k = (i - 9) * 32 + 128;
                    else if (i == 13 || i == 14) k = (i - 13) * 64 + 256;
                } else if ((v == 2 || v == 0) && l == 3) {
                    if (i == 1) k = 32;
                    else if (i == 2) k = 48;
                    else if (i == 3) k = 56;
                    else if (i >= 4 && i <= 12) k = (i - 4) * 16 + 64;
                    else if (i == 13 || i == 14) k = (i - 13) * 32 + 224;
                } else if ((v == 2 || v == 0) && (l == 2 || l == 1)) {
                    if (i < 8) k = i * 8;
                    else if (i <= 14) k = (i - 8) * 16 + 64;
                }
                t[v][l][i] = k * 1000;
            }
        }
    }
    return t;
}

inline constexpr MpegBitrateArray MpegBitrateTable = MakeMpegBitrateTable();
