// Feeds the frame walker (ID3v2.2, 2.3 and 2.4 tags, unsynchronised or not, with frames it does
// not know, chapters (nested ones too), compressed v2.4 frames, the extended-header flag
// without an extended header and v2.4 sizes
// written as plain numbers; seeds of each in corpus/, made by make_seeds.py), the body readers
// on every frame it gives and on the frames embedded in chapters, the ID3v2 readers and
// writers, the synced-lyrics reader, the audio start and the ID3v1 reader.

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"
#include "fuzz/tags/fuzz_common.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzztags::WriteInput(data, size);
    for (const bool pictures : {true, false}) {
        Id3v2Frames tag;
        tag.Read(path, pictures);
        const auto read = [](const Id3v2Frame& frame) {
            ReadTextFrame(frame);
            ReadCommentFrame(frame);
            ReadFileNameCommentFrame(frame);
            ExtractCoverPicture(frame, DataFolder + QStringLiteral("walk.jpg"));
            ReadSyltFrame(frame);
        };
        for (const Id3v2Frame& frame : tag.Frames()) {
            read(frame);
            // The frames embedded in a chapter, from wherever they might start.
            if (frame.Id == "CHAP" || frame.Id == "CTOC")
                for (qsizetype from = 0; from < frame.Body.size() && from < 64; ++from)
                    for (const Id3v2Frame& sub : tag.EmbeddedFrames(frame, from)) read(sub);
        }
        ShownCommentIndex(tag.Frames());
    }
    AudioStart(path);
    CopyAudioWithoutId3v2(path, DataFolder + QStringLiteral("Play00.mp3"));
    ReadId3v2Tag(path, 0);
    ReadId3v2Tag(path, 1);
    ReadId3v2Tag(path, 2);
    ReadSyncedLyricsFromTag(path);
    ReadId3v1Tag(path);
    // The writers walk the old tag a second way.
    TagSelection = {true, true, true, true, true, true, true, true, true, true, true, (size & 1) != 0,
                    (size & 2) != 0, (size & 4) != 0};
    EditorTagSet.Title = QStringLiteral("t");
    EditorTagSet.Comment = QStringLiteral("c");
    NewCoverFlag = false;
    WriteId3v2Tag(path, TempTagFile());
    FileNameTagSet.CoverSlot = qint16(size % 3);
    WriteFileNameId3v2Tag(path, TempTagFile());
    WriteQuickId3v2Tag(path, TempTagFile());
    return 0;
}
