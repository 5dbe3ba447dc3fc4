#pragma once
// The converter control as the program drives it (created by ProgID, called by dispatch
// identifier), for the OGG and WMA tests: its events, conversions and tag texts.

#include "tests/support/support.h"
#include "wavomat/wavomat.h"

#include <gtest/gtest.h>

namespace codectest {

using automation::DispId;
using automation::Variant;
using namespace wavomat;

class Events : public automation::EventSink {
public:
    void Event(DispId id, QList<Variant>& args) override {
        if (id == eventid::Done) outcome << QStringLiteral("Done");
        else if (id == eventid::Stoped) outcome << QStringLiteral("Stoped");
        else if (id == eventid::Error)
            outcome << QStringLiteral("Error %1 %2").arg(args[0].ToLong()).arg(args[1].ToString());
    }
    void PropertyChanged(DispId, const QString&) override {}
    QStringList outcome;
};

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::NewScratchFolder(QStringLiteral("codec")); }
    void TearDown() override {
        if (control) control->Unadvise(&events);
    }
    // A new control, Init called.
    void Create() {
        if (control) control->Unadvise(&events);
        automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
        QString error;
        control = automation::CreateObject(QLatin1String(kProgId), &error);
        ASSERT_TRUE(control) << error.toStdString();
        control->Advise(&events);
        Call(dispid::Init);
    }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    void Put(DispId id, const Variant& v) { ASSERT_TRUE(automation::PutProperty(*control, id, v).ok()); }
    void PutText(DispId id, const QString& text) { Put(id, Variant::FromString(text)); }
    void PutLong(DispId id, qint32 v) { Put(id, Variant::FromLong(v)); }
    Variant Get(DispId id) { return automation::GetProperty(*control, id); }
    Variant Call(DispId id, QList<Variant> args = {}) { return automation::CallMethod(*control, id, std::move(args)); }

    qint32 Convert(const QString& source, const QString& target, qint16 to) {
        events.outcome.clear();
        PutText(dispid::SourceFile, source);
        Put(dispid::ConvertTo, Variant::FromInteger(to));
        PutText(dispid::Destination, target);
        return Call(dispid::ConvertX).ToLong();
    }
    // Artist, album, title, year, genre, comment, track number.
    void SetTags(const QStringList& t) {
        const DispId ids[] = {dispid::Tag_Artist, dispid::Tag_Album, dispid::Tag_Title, dispid::Tag_SongYear,
                              dispid::Tag_Genre, dispid::Tag_Comment, dispid::Tag_TrackNumber};
        for (int i = 0; i < 7; ++i) PutText(ids[i], t.value(i));
    }
    QStringList TagTexts() {
        const DispId ids[] = {dispid::Tag_Artist, dispid::Tag_Album, dispid::Tag_Title, dispid::Tag_SongYear,
                              dispid::Tag_Genre, dispid::Tag_Comment, dispid::Tag_TrackNumber};
        QStringList out;
        for (DispId id : ids) out << Get(id).ToString();
        return out;
    }

    std::unique_ptr<automation::DispatchObject> control;
    Events events;
    QString dir;
};

}  // namespace codectest
