// A tag-free copy of a track: its bytes from the first MPEG audio frame to the end.

#include "app/core/services.h"
#include "app/tags/id3internal.h"
#include "app/tags/mpeg.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction_calls.h"

#include <QFile>

using namespace tagio;

bool CopyAudioWithoutId3v2(const QString& source, const QString& target) {
    if (fs::SameFile(source, target)) return false;
    MpegInfo info;
    const qint64 first = ReadMpegInfo(source, info, AudioStart(source));
    if (!info.Valid) return false;
    ReadFile in(source);
    if (!in.IsOpen()) return false;
    if (FileExists(target) && !fs::RemoveWorkFile(target)) return false;
    WriteFile out;
    if (!out.Create(target)) return false;
    if (!CopyRange(in, first, in.Size() + 1 - first, out) || !in.Ok()) return false;
    return out.Close();
}
