#pragma once
// Loop-mounted filesystem images for tests that need a filesystem of their own (mounting needs
// root or CAP_SYS_ADMIN and loop devices; a test skips with the reason when it cannot mount).

#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// A kind of filesystem image: how it is made and mounted. Its journal or log reaches the disk
// only when a flush asks for it where the filesystem takes a commit interval (commit=600), so
// that a copy of the image is what a power cut leaves at that moment.
struct ImageKind {
    const char* name;     // for test names: "Ext4", "Xfs", "Btrfs"
    const char* mkfs;
    QStringList mkfsArguments;
    const char* type;     // for mount -t
    const char* options;  // mount options besides "loop"
    int megabytes;        // the smallest size the filesystem takes, or more
};

inline const ImageKind& Ext4Image() {
    static const ImageKind kind{"Ext4", "mkfs.ext4", {"-q", "-F"}, "ext4", "commit=600", 32};
    return kind;
}
// XFS has no commit interval (its log is written when a flush asks); its smallest size is 300 MB.
// Copies share the image's UUID: "nouuid" mounts one all the same.
inline const ImageKind& XfsImage() {
    static const ImageKind kind{"Xfs", "mkfs.xfs", {"-q", "-f"}, "xfs", "nouuid", 300};
    return kind;
}
inline const ImageKind& BtrfsImage() {
    static const ImageKind kind{"Btrfs", "mkfs.btrfs", {"-q", "-f"}, "btrfs", "commit=600", 128};
    return kind;
}

// Why images of `kind` cannot be made and mounted here ("" when they may be): not root, or a
// tool missing.
inline QString ImagesRefused(const ImageKind& kind) {
    if (::geteuid() != 0) return QStringLiteral("needs root to mount a loop-mounted %1 image").arg(QLatin1String(kind.type));
    for (const QString& tool : {QString::fromLatin1(kind.mkfs), QStringLiteral("losetup"), QStringLiteral("mount")})
        if (!HaveTool(tool)) return tool + QStringLiteral(" is not installed");
    return QString();
}

// Makes a new image file `image` of `kind`; the system's answer when it cannot.
inline QString MakeImage(const ImageKind& kind, const QString& image) {
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(kind.megabytes) << 20)) return f.errorString();
    }
    const auto made = Run(QString::fromLatin1(kind.mkfs), kind.mkfsArguments + QStringList{image});
    return made.exitCode == 0 ? QString() : QString::fromLatin1(kind.mkfs) + ": " + QString::fromLocal8Bit(made.err).trimmed();
}

// Mounts the image `image` of `kind` on `folder`; the system's answer when it cannot (loop
// devices and mounts may be refused, as in a container without them).
inline QString MountImage(const ImageKind& kind, const QString& image, const QString& folder) {
    QDir().mkpath(folder);
    const auto mounted = Run(QStringLiteral("mount"), {"-t", QString::fromLatin1(kind.type), "-o",
                                                        QStringLiteral("loop,") + QLatin1String(kind.options), image, folder});
    return mounted.exitCode == 0 ? QString() : QStringLiteral("mount: ") + QString::fromLocal8Bit(mounted.err).trimmed();
}

// Unmounts `folder` (lazily when something still holds it).
inline void UnmountImage(const QString& folder) {
    if (Run(QStringLiteral("umount"), {folder}).exitCode != 0) Run(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
}

// Another program writes a file of its own in `folder` and flushes it (fsync): on ext4 that
// commits the journal with every name and size made so far on the filesystem, perhaps without
// their data; on XFS it writes the log up to that point; on btrfs it logs that file alone. True
// when it did.
inline bool AnotherProgramsFlush(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/another-program.txt"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool flushed = ::write(fd, "saved\n", 6) == 6 && ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

// Which of the cut points 1..n a real-image test runs: at most `cap` of them (all when `cap` is 0),
// spread evenly, the first and the last among them. FAULTMATRIX_IMAGE_POINTS sets one cap for
// every test (0: all), as scripts/real-image-cuts does.
inline QVector<int> ImageCutPoints(int n, int cap) {
    if (const char* e = std::getenv("FAULTMATRIX_IMAGE_POINTS"); e && *e) cap = std::atoi(e);
    if (cap <= 0 || cap > n) cap = n;
    QVector<int> out;
    for (int i = 0; i < cap; ++i) {
        const int v = cap == n ? i + 1 : 1 + static_cast<int>((static_cast<long long>(n - 1) * i) / std::max(cap - 1, 1));
        if (out.isEmpty() || out.last() != v) out << v;
    }
    return out;
}

// An ext4 image mounted on a folder while it lives.
class Ext4Mount {
public:
    // Makes a new image file `image` (with `megabytes`) when asked, and mounts it on `folder`
    // with the mount options `options` besides "loop".
    Ext4Mount(const QString& image, const QString& folder, int megabytes = 0, const QString& options = QString())
        : folder_(folder) {
        QDir().mkpath(folder);
        if (megabytes > 0) {
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(megabytes) << 20)) return;
            f.close();
            if (testsupport::Run("mkfs.ext4", {"-q", "-F", image}).exitCode != 0) return;
        }
        const auto mounted =
            testsupport::Run("mount", {"-t", "ext4", "-o", options.isEmpty() ? QStringLiteral("loop") : "loop," + options, image, folder});
        mounted_ = mounted.exitCode == 0;
        error_ = QString::fromLocal8Bit(mounted.err);
    }
    ~Ext4Mount() { Unmount(); }
    Ext4Mount(const Ext4Mount&) = delete;
    Ext4Mount& operator=(const Ext4Mount&) = delete;
    bool Mounted() const { return mounted_; }
    QString Error() const { return error_; }
    void Unmount() {
        if (mounted_) testsupport::Run("umount", {folder_});
        mounted_ = false;
    }

private:
    QString folder_;
    bool mounted_ = false;
    QString error_;
};

}  // namespace testsupport
