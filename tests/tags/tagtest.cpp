/*
 * Builds the inputs and checks for the tag engine tests: scratch folders, MP3 files made by lame
 * and cached by their arguments, byte-level builders for ID3v2.2, v2.3 and v2.4 frames and tags
 * (including unsynchronised and zlib-compressed frames), and readers that inspect results without
 * the engine (a raw v2.3 frame walk, TagLib and mutagen through Python). Tagged and CopyTo place
 * each result in a fresh scratch folder, so the cached MP3s are only read. TagTest::SetUp calls
 * Data, which sets DataFolder, and resets the engine's global tag sets, panel and switches before
 * each test. RunInBoundedChild forks so that a hang, crash or oversized allocation ends only the
 * child.
 */
#include "tests/tags/tagtest.h"

#include "app/tags/id3.h"
#include "app/tags/mpeg.h"

#include <QDir>
#include <QHash>
#include <QtEndian>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tagtest {

QString Data() {
    // The folder is created on the first call and reused for the rest of the program.
    static const QString folder = [] {
        const QString f = testsupport::NewScratchFolder(QStringLiteral("data")) + QLatin1Char('/');
        return f;
    }();
    // DataFolder is reassigned on every call, so each test sees it pointing at the same folder.
    DataFolder = folder;
    return folder;
}

QString Scratch() { return testsupport::NewScratchFolder(QStringLiteral("t")); }

void TagTest::SetUp() {
    Data();
    EditorTagSet = EditorTagSetType();
    QuickTagSet = QuickTagSetType();
    FileNameTagSet = FileNameTagSetType();
    Tag2Panel = Tag2PanelFields();
    // Fourteen switches, all on except the twelfth and thirteenth.
    TagSelection = {true, true, true, true, true, true, true, true, true, true, true, false, false, true};
    NewCoverFlag = false;
}

QString Tagged(const QByteArray& tag, const QString& audio) {
    const QString path = Scratch() + QStringLiteral("/t.mp3");
    // The tag bytes are placed before the whole audio file; an empty `audio` means the plain MP3.
    testsupport::WriteAll(path, tag + testsupport::ReadAll(audio.isEmpty() ? PlainMp3() : audio));
    return path;
}

QString Mp3(const QStringList& lameArgs, double seconds, int sampleRate, int channels) {
    static QHash<QString, QString> made;
    static const QString folder = testsupport::NewScratchFolder(QStringLiteral("mp3"));
    // The key joins the arguments and the numbers; PlainMp3 gives "-b 128|3|44100|2".
    const QString key = lameArgs.join(QLatin1Char(' ')) + QStringLiteral("|%1|%2|%3").arg(seconds).arg(sampleRate).arg(channels);
    auto it = made.find(key);
    if (it != made.end()) return *it;
    // The name comes from the cache size: the first file is m0.mp3. Failures are not cached, so a
    // later call retries under the same number.
    const QString path = QStringLiteral("%1/m%2.mp3").arg(folder).arg(made.size());
    if (!testsupport::MakeMp3(path, seconds, lameArgs, sampleRate, channels)) {
        ADD_FAILURE() << "lame could not make " << key.toStdString();
        return QString();
    }
    made.insert(key, path);
    return path;
}

QString PlainMp3() { return Mp3({QStringLiteral("-b"), QStringLiteral("128")}); }

QString CopyTo(const QString& source, const QString& name) {
    const QString target = Scratch() + QLatin1Char('/') + name;
    QFile::copy(source, target);
    // The copy gets owner read-write access whatever the source's mode.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

QByteArray Frame(const char* id, const QByteArray& body, const QByteArray& flags) {
    QByteArray f(id, 4);
    const quint32 n = quint32(body.size());
    // v2.3 sizes are plain big-endian, not syncsafe: a 300-byte body gives 00 00 01 2C.
    f.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    f.append(flags);
    f.append(body);
    return f;
}

// Encoding byte 0 followed by the text; no terminator is added.
QByteArray TextBody(const QByteArray& latin1) { return QByteArray(1, '\0') + latin1; }

QByteArray Utf16Body(const QString& text, bool littleEndian) {
    QByteArray b(1, '\1');
    b.append(littleEndian ? "\xFF\xFE" : "\xFE\xFF", 2);
    // QString iterates UTF-16 code units, so a surrogate pair is written as two units in the
    // chosen order.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (littleEndian) b.append(char(u & 0xFF)).append(char(u >> 8));
        else b.append(char(u >> 8)).append(char(u & 0xFF));
    }
    return b;
}

QByteArray Syncsafe(quint32 n) { return testsupport::Id3Syncsafe(n); }

QByteArray Tag(const QByteArray& frames, int version, quint8 flags, int padding) {
    QByteArray t("ID3", 3);
    t.append(char(version)).append('\0').append(char(flags));
    // The size counts the frames plus the padding but not the 10-byte header.
    t.append(Syncsafe(quint32(frames.size() + padding)));
    t.append(frames);
    t.append(QByteArray(padding, '\0'));
    return t;
}

QByteArray Jpeg() {
    QByteArray j("\xFF\xD8\xFF\xE0", 4);
    // Filler bytes wrap at 8 bits; the picture is 5006 bytes in total.
    for (int i = 0; i < 5000; ++i) j.append(char(i * 7 + 3));
    j.append("\xFF\xD9", 2);
    return j;
}

QByteArray Unsynchronise(const QByteArray& bytes) { return testsupport::Id3Unsynchronise(bytes); }

QByteArray Frame24(const char* id, const QByteArray& body, quint8 formatFlags) {
    QByteArray data = body;
    // The indicator holds the body's size before unsynchronisation and is unsynchronised together
    // with the body.
    if (formatFlags & 0x01) data = Syncsafe(quint32(body.size())) + data;
    if (formatFlags & 0x02) data = Unsynchronise(data);
    QByteArray f(id, 4);
    // This size counts the stored bytes, after any indicator and unsynchronisation.
    f += Syncsafe(quint32(data.size()));
    f.append('\0').append(char(formatFlags));
    return f + data;
}

QByteArray Frame22(const char* id, const QByteArray& body) {
    QByteArray f(id, 3);
    const quint32 n = quint32(body.size());
    // A v2.2 header is 6 bytes: ID and a 24-bit big-endian size, with no flag bytes.
    f.append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return f + body;
}

QByteArray TagWithFooter(const QByteArray& frames, quint8 flags) {
    QByteArray t = Tag(frames, 4, flags | 0x10);
    // The footer repeats the header (version 4, flag 0x10, same size) under the ID "3DI".
    QByteArray footer = t.left(10);
    footer.replace(0, 3, "3DI");
    return t + footer;
}

QByteArray Deflated(const QByteArray& data) {
    // compressBound is the worst case; compress writes the real length back into `size`, which
    // trims `out`.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
             uLong(data.size()));
    out.resize(qsizetype(size));
    return out;
}

QByteArray Compressed23(const char* id, const QByteArray& body) {
    QByteArray size(4, '\0');
    qToBigEndian(quint32(body.size()), size.data());
    // Flag bytes 00 80 mark a compressed v2.3 frame; the 4-byte inflated size precedes the stream.
    return Frame(id, size + Deflated(body), QByteArray("\0\x80", 2));
}

QByteArray Compressed24(const char* id, const QByteArray& body, qint64 lengthIndicator) {
    QByteArray data = Deflated(body);
    quint8 flags = 0x08;
    if (lengthIndicator >= 0) {
        // The value is stored as given, not checked against the body; a negative value leaves it
        // out.
        data = Syncsafe(quint32(lengthIndicator)) + data;
        flags |= 0x01;
    }
    QByteArray f("    ", 4);
    std::memcpy(f.data(), id, 4);
    return f + Syncsafe(quint32(data.size())) + QByteArray(1, '\0') + QByteArray(1, char(flags)) + data;
}

QList<RawFrame> RawFrames(const QString& path) {
    const QByteArray all = testsupport::ReadAll(path);
    QList<RawFrame> out;
    // Only major version 3 is walked; anything else yields an empty list.
    if (all.size() < 10 || !all.startsWith("ID3") || all[3] != 3) return out;
    const auto b = [&](qsizetype i) { return qint64(quint8(all[i])); };
    // The end is 10 plus the syncsafe size: size bytes 00 00 02 01 give 257, so the end is 267.
    const qint64 end = 10 + ((b(6) & 0x7F) << 21 | (b(7) & 0x7F) << 14 | (b(8) & 0x7F) << 7 | (b(9) & 0x7F));
    qint64 pos = 10;
    // A zero first byte marks padding, and a header that cannot fit also ends the walk.
    while (pos + 10 <= end && all[pos] != 0) {
        const qint64 size = b(pos + 4) << 24 | b(pos + 5) << 16 | b(pos + 6) << 8 | b(pos + 7);
        // A frame whose size would run past the tag end stops the walk.
        if (pos + 10 + size > end) break;
        out.append({all.mid(pos, 4), all.mid(pos, 10 + size)});
        pos += 10 + size;
    }
    return out;
}

int CountOf(const QList<RawFrame>& frames, const char* id) {
    int n = 0;
    for (const RawFrame& f : frames) n += f.id == id ? 1 : 0;
    return n;
}

QByteArray FrameBytes(const QList<RawFrame>& frames, const char* id) {
    for (const RawFrame& f : frames)
        if (f.id == id) return f.bytes;
    return {};
}

QByteArray AudioOf(const QString& path) {
    MpegInfo info;
    const qint64 first = ReadMpegInfo(path, info, AudioStart(path));
    if (!info.Valid) return {};
    // The position returned by ReadMpegInfo is treated as one-based, hence first - 1.
    return testsupport::ReadAll(path).mid(first - 1);
}

std::multimap<std::string, QString> TagLibView(const QString& path, int* version) {
    std::multimap<std::string, QString> out;
    // false: TagLib skips audio properties.
    TagLib::MPEG::File f(QFile::encodeName(path).constData(), false);
    *version = 0;
    // `version` is already 0 when this returns early.
    if (!f.isValid() || !f.hasID3v2Tag()) return out;
    *version = int(f.ID3v2Tag()->header()->majorVersion());
    for (auto* frame : f.ID3v2Tag()->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        // to8Bit(true) converts to UTF-8.
        out.insert({id, QString::fromStdString(frame->toString().to8Bit(true))});
    }
    return out;
}

QByteArray Mutagen(const QString& script, const QStringList& args) {
    const auto r = testsupport::Python(script, args);
    // A nonzero exit fails the test, but the output is still returned.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

int RunInBoundedChild(const std::function<int()>& body, unsigned seconds, qint64 extraBytes) {
    qint64 base = 0;
    if (extraBytes > 0) {
        QFile statm(QStringLiteral("/proc/self/statm"));
        // The first field of statm is the total program size in pages, so multiplying by the page
        // size gives bytes.
        if (statm.open(QIODevice::ReadOnly)) base = statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
        if (base <= 0) return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(seconds);
        if (extraBytes > 0) {
            struct rlimit limit {};
            // The address-space limit is the current size plus the extra, so larger allocations in
            // the child fail.
            limit.rlim_cur = limit.rlim_max = rlim_t(base + extraBytes);
            setrlimit(RLIMIT_AS, &limit);
        }
        const int rc = body();
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent.
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A signal (the alarm or a crash) fails the test and returns -1.
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace tagtest
