#pragma once
// A loop-mounted ext4 image for tests that need a filesystem of their own (mounting needs root
// or CAP_SYS_ADMIN and loop devices; a test skips with Error() when Mounted() is false).

#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace testsupport {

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
