#pragma once
// The CD ripping control `cTrackmill`: lists CD drives and tracks, rips tracks to WAV, MP3 or
// WMA, and lists the WMA codecs and formats. Its drive letters come from the shared drive
// table (platform/cdrom), its WMA codecs and formats from the shared WMA table (platform/wmf).
//
// The windows that host it get their instance from CreateTrackmill(); tests replace the
// factory with a double (for example one whose codec listing fails).

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ripper {

class cTrackmill : public QObject {
    Q_OBJECT
public:
    explicit cTrackmill(QObject* parent = nullptr);
    ~cTrackmill() override;

    // Called first on every use; DeInitRipper ends each use.
    virtual void InitRipper(const QString& text);
    virtual void DeInitRipper();

    // Drive texts: the first character of an item is its drive letter; the position from 0 is
    // the drive index.
    virtual QStringList DriveList();

    // The WMA codec names in codec-index order. Throws std::runtime_error when the codecs
    // cannot be listed (callers treat any failure of the control alike).
    virtual QStringList WmaCodecList();
    // The format descriptions of one codec (0-based); empty for an unknown codec.
    virtual QStringList WmaFormatList(int codec);

protected:
    bool initialised_ = false;
};

using Factory = std::function<std::unique_ptr<cTrackmill>()>;

// A new ripping control from the current factory (the real control by default).
std::unique_ptr<cTrackmill> CreateTrackmill();

// Replaces the factory; an empty factory restores the real control.
void SetTrackmillFactory(Factory factory);

}  // namespace ripper
