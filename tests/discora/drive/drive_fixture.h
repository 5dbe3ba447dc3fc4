#pragma once
// A scripted image drive for each test, with the library's drive handles closed around it.

#include "discora/transport.h"
#include "tests/doubles/scsi_doubles.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <memory>

class DriveTest : public ::testing::Test {
protected:
    // One audio track of three minutes.
    void SetUp() override { UseImage({{0, false}}, 3 * 60 * 75); }
    void TearDown() override {
        drive.reset();
        CDROM().Goodbye();
    }

    void UseImage(const QVector<testdoubles::ImageTrack>& tracks, qint64 sectors) {
        drive.reset();
        CDROM().Goodbye();
        const QString cue = testdoubles::WriteDiscImage(testsupport::NewScratchFolder(QStringLiteral("disc")), tracks, sectors);
        ASSERT_FALSE(cue.isEmpty());
        drive = std::make_unique<testdoubles::ScriptedDrive>(cue);
        ASSERT_FALSE(drive->Letter().isNull());
        id = drive->DrvID();
    }

    // The command blocks of the log as hexadecimal text.
    static QString Hex(const QByteArray& b) { return QString::fromLatin1(b.toHex(' ')).toUpper(); }

    std::unique_ptr<testdoubles::ScriptedDrive> drive;
    QString id;
};
