#pragma once
// The converter control as the program drives it (created by ProgID, called by dispatch
// identifier), shared by the control tests: the events seen as outcome texts, and a fixture
// that holds the control with its event sink advised and a scratch folder for the files.

#include "tests/support/support.h"
#include "wavomat/wavomat.h"

#include <gtest/gtest.h>

#include <memory>

namespace controltest {

// The end of each conversion as text ("Done", "Stoped", "Error <code> <text>") and every
// Progress value, in order.
class OutcomeEvents : public automation::EventSink {
public:
    void Event(automation::DispId id, QList<automation::Variant>& args) override {
        if (id == wavomat::eventid::Progress) progress << args[0].ToLong();
        else if (id == wavomat::eventid::Done) outcome << QStringLiteral("Done");
        else if (id == wavomat::eventid::Stoped) outcome << QStringLiteral("Stoped");
        else if (id == wavomat::eventid::Error)
            outcome << QStringLiteral("Error %1 %2").arg(args[0].ToLong()).arg(args[1].ToString());
    }
    QStringList outcome;
    QList<qint32> progress;
};

// The control with `host` advised (CreateControl), unadvised after each test; `dir` is the
// test's scratch folder when the test sets it.
template <class Host>
class ControlFixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (control) control->Unadvise(&host);
    }
    // A new control from the library beside the tests (an earlier one is unadvised first).
    void CreateControl() {
        if (control) control->Unadvise(&host);
        automation::SetLibraryFolder(QStringLiteral(WAVOMAT_LIBRARY_DIR));
        QString error;
        control = automation::CreateObject(QLatin1String(wavomat::kProgId), &error);
        ASSERT_TRUE(control) << error.toStdString();
        control->Advise(&host);
    }
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    void Put(automation::DispId id, const automation::Variant& v) {
        const automation::CallStatus s = automation::PutProperty(*control, id, v);
        ASSERT_TRUE(s.ok()) << s.description.toStdString();
    }
    void PutText(automation::DispId id, const QString& text) { Put(id, automation::Variant::FromString(text)); }
    void PutLong(automation::DispId id, qint32 v) { Put(id, automation::Variant::FromLong(v)); }
    automation::Variant Get(automation::DispId id, automation::CallStatus* status = nullptr) {
        return automation::GetProperty(*control, id, status);
    }
    automation::Variant Call(automation::DispId id, QList<automation::Variant> args = {},
                             automation::CallStatus* status = nullptr) {
        return automation::CallMethod(*control, id, std::move(args), status);
    }
    // Artist, album, title, year, genre, comment, track number.
    void SetTags(const QStringList& t) {
        const automation::DispId ids[] = {wavomat::dispid::Tag_Artist, wavomat::dispid::Tag_Album,
                                          wavomat::dispid::Tag_Title, wavomat::dispid::Tag_SongYear,
                                          wavomat::dispid::Tag_Genre, wavomat::dispid::Tag_Comment,
                                          wavomat::dispid::Tag_TrackNumber};
        for (int i = 0; i < 7; ++i) PutText(ids[i], t.value(i));
    }

    std::unique_ptr<automation::DispatchObject> control;
    Host host;
    QString dir;
};

// The outcome-text fixture of the MP3, OGG and WMA tests: Create() makes the control and calls
// Init; Convert() runs one conversion with ConvertX.
class OutcomeControlTest : public ControlFixture<OutcomeEvents> {
protected:
    // A new control, Init called.
    void Create() {
        ASSERT_NO_FATAL_FAILURE(CreateControl());
        Call(wavomat::dispid::Init);
    }
    // One conversion with ConvertX; its result.
    qint32 Convert(const QString& source, const QString& target, qint16 to) {
        host.outcome.clear();
        host.progress.clear();
        PutText(wavomat::dispid::SourceFile, source);
        Put(wavomat::dispid::ConvertTo, automation::Variant::FromInteger(to));
        PutText(wavomat::dispid::Destination, target);
        return Call(wavomat::dispid::ConvertX).ToLong();
    }
};

}  // namespace controltest
