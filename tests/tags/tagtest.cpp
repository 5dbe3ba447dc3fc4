#include "tests/tags/tagtest.h"

#include "app/tags/mpeg.h"

#include <QDir>
#include <QHash>

#include <gtest/gtest.h>

namespace tagtest {

QString Data() {
    static const QString folder = [] {
        const QString f = testsupport::NewScratchFolder(QStringLiteral("data")) + QLatin1Char('/');
        return f;
    }();
    DataFolder = folder;
    return folder;
}

QString Scratch() { return testsupport::NewScratchFolder(QStringLiteral("t")); }

QString Mp3(const QStringList& lameArgs, double seconds, int sampleRate, int channels) {
    static QHash<QString, QString> made;
    static const QString folder = testsupport::NewScratchFolder(QStringLiteral("mp3"));
    const QString key = lameArgs.join(QLatin1Char(' ')) + QStringLiteral("|%1|%2|%3").arg(seconds).arg(sampleRate).arg(channels);
    auto it = made.find(key);
    if (it != made.end()) return *it;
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
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

QByteArray Frame(const char* id, const QByteArray& body, const QByteArray& flags) {
    QByteArray f(id, 4);
    const quint32 n = quint32(body.size());
    f.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    f.append(flags);
    f.append(body);
    return f;
}

QByteArray TextBody(const QByteArray& latin1) { return QByteArray(1, '\0') + latin1; }

QByteArray Utf16Body(const QString& text, bool littleEndian) {
    QByteArray b(1, '\1');
    b.append(littleEndian ? "\xFF\xFE" : "\xFE\xFF", 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (littleEndian) b.append(char(u & 0xFF)).append(char(u >> 8));
        else b.append(char(u >> 8)).append(char(u & 0xFF));
    }
    return b;
}

QByteArray Syncsafe(quint32 n) {
    QByteArray b(4, '\0');
    b[0] = char((n >> 21) & 0x7F);
    b[1] = char((n >> 14) & 0x7F);
    b[2] = char((n >> 7) & 0x7F);
    b[3] = char(n & 0x7F);
    return b;
}

QByteArray Tag(const QByteArray& frames, int version, quint8 flags, int padding) {
    QByteArray t("ID3", 3);
    t.append(char(version)).append('\0').append(char(flags));
    t.append(Syncsafe(quint32(frames.size() + padding)));
    t.append(frames);
    t.append(QByteArray(padding, '\0'));
    return t;
}

QByteArray Jpeg() {
    QByteArray j("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; i < 5000; ++i) j.append(char(i * 7 + 3));
    j.append("\xFF\xD9", 2);
    return j;
}

QByteArray AudioOf(const QString& path) {
    MpegInfo info;
    const qint64 first = ReadMpegInfo(path, info, AudioStart(path));
    if (!info.Valid) return {};
    return testsupport::ReadAll(path).mid(first - 1);
}

QByteArray Mutagen(const QString& script, const QStringList& args) {
    const auto r = testsupport::Python(script, args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

}  // namespace tagtest
