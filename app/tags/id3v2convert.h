#pragma once
// The old frames of a tag as a new ID3v2.3 tag holds them: those of a v2.3 tag as stored, those
// of a v2.4 or v2.2 tag in their v2.3 form (texts in the program's encoding, dates, people lists
// and chapters converted, several frames of one text ID joined). Internal to app/tags: the
// writers (id3v2write.cpp) decide which of them the new tag keeps.

#include "app/tags/id3frames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstring>
#include <vector>

namespace tagio {

// The four bytes of a frame size as v2.3 stores it (most significant first).
QByteArray BigEndian(quint32 n);
// UTF-16 little-endian units behind a byte-order mark, no terminator.
QByteArray Utf16WithBom(const QString& text);

// Whether the frame ID is `four`, an ID of four characters: four bytes compared, not two strings
// measured first (the decisions compare each old frame's ID with many).
inline bool IsFrameId(const QByteArray& id, const char* four) {
    return id.size() == 4 && std::memcmp(id.constData(), four, 4) == 0;
}

// Whether the frame ID is one of the list's (IDs of four characters).
template <size_t N>
bool InList(const QByteArray& id, const char* const (&list)[N]) {
    for (const char* k : list)
        if (IsFrameId(id, k)) return true;
    return false;
}

// An old frame as the new v2.3 tag holds it: a frame of a v2.3 tag as stored (without the
// tag's unsynchronisation), any other in its v2.3 form.
struct OldFrame {
    QByteArray id;
    QByteArrayView body;    // the v2.3 body of a frame kept as stored
    QByteArrayView stored;  // its header and body, to copy
    QByteArray built;       // header and body built for the new tag otherwise
    bool readable = true;   // false for a v2.3 frame kept compressed or encrypted
    QString readText;       // a converted text frame: its text as read from the frame stored
    QByteArray plain;       // a converted frame built compressed: its v2.3 body inflated
    QString joinedText;     // several v2.4 frames of an ID joined into this one: their texts
                            // joined, as the list shows them (readText: the first frame's)
    bool beyondShown = false;  // a text longer than the readers show (IsBeyondShownLength) as
                               // stored: read as empty, it stays unless its field is written

    // The v2.3 body, for the decisions.
    QByteArrayView Body() const {
        if (!stored.isNull()) return body;
        return plain.isNull() ? QByteArrayView(built).sliced(10) : QByteArrayView(plain);
    }
    // As the walk gives a frame of a v2.3 tag, for the body readers; a text the readers could
    // not show as stored is none to them, whatever its v2.3 form.
    Id3v2Frame AsFrame() const {
        Id3v2Frame f;
        f.Id = id;
        f.Body = Body();
        f.Readable = readable && !beyondShown;
        return f;
    }
    // Adds the frame, header and body, to the tag being put together.
    void AppendTo(QByteArray* tag) const {
        if (stored.isNull()) *tag += built;
        else tag->append(stored.data(), stored.size());
    }
};

// Appends a frame of the new tag to `out`: header (v2.3 flags from the v2.4 status flags)
// and body.
void AppendBuilt(QByteArray* out, const QByteArray& id, const QByteArray& body, quint8 statusFlags = 0,
                 quint8 formatFlags = 0);

// The text of an old frame as the readers read it.
QString TextOfOld(const OldFrame& frame);

// The old tag's frames as the new v2.3 tag holds them; false when they cannot be written.
bool OldFramesAsV23(const Id3v2Frames& tag, std::vector<OldFrame>* out);

}  // namespace tagio
