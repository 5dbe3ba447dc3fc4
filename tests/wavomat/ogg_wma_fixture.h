#pragma once
// The converter control as the program drives it (created by ProgID, called by dispatch
// identifier), for the OGG and WMA tests: the shared control fixture and the tag texts it holds.

#include "tests/wavomat/control_fixture.h"

namespace codectest {

using automation::DispId;
using automation::Variant;
using namespace wavomat;

// The control of the OGG and WMA tests, with its files in a scratch folder "codec".
class ControlTest : public controltest::OutcomeControlTest {
protected:
    void SetUp() override { dir = testsupport::NewScratchFolder(QStringLiteral("codec")); }
    // Artist, album, title, year, genre, comment, track number, as the control holds them.
    QStringList TagTexts() {
        const DispId ids[] = {dispid::Tag_Artist, dispid::Tag_Album, dispid::Tag_Title, dispid::Tag_SongYear,
                              dispid::Tag_Genre, dispid::Tag_Comment, dispid::Tag_TrackNumber};
        QStringList out;
        for (DispId id : ids) out << Get(id).ToString();
        return out;
    }
};

}  // namespace codectest
