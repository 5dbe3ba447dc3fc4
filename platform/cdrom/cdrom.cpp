/*
 * Builds one process-wide table that gives the letters D to Z first to libcdio's hardware CD
 * devices and then to disc images that exist as files, and answers letter lookups from it. Drives
 * and DriveForLetter build the table on first use, while Rescan and SetImageDrives rebuild it at
 * once. A rebuild clears and refills the vector, so references and Drive pointers taken earlier
 * must not be kept across it.
 */
#include "platform/cdrom/cdrom.h"

#include <QFileInfo>

#include <cdio/cdio.h>
#include <cdio/device.h>

namespace cdrom {
namespace {

struct State {
    bool built = false;
    bool imagesSet = false;
    QStringList images;
    QVector<Drive> drives;
};

State& S() {
    static State s;
    return s;
}

QStringList DefaultImages() {
    const QString env = qEnvironmentVariable("TUNARIUM_CD_IMAGE");
    QStringList out;
    // The value is a colon-separated list; empty pieces, such as the one between "::", are
    // dropped.
    for (const QString& p : env.split(QLatin1Char(':'), Qt::SkipEmptyParts)) out << p;
    return out;
}

void Build() {
    State& s = S();
    s.drives.clear();
    char letter = 'D';
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    if (devices) {
        // At most 23 letters exist (D through Z). Devices beyond them get none, and image drives
        // are then skipped as well.
        for (char** d = devices; *d && letter <= 'Z'; ++d) {
            s.drives.push_back(Drive{QChar::fromLatin1(letter++), QString::fromLocal8Bit(*d), false});
        }
        cdio_free_device_list(devices);
    }
    // Once SetImageDrives has run, its list is used even when it is empty, so the environment
    // variable no longer counts.
    const QStringList images = s.imagesSet ? s.images : DefaultImages();
    for (const QString& cue : images) {
        if (letter > 'Z') break;
        // A path that is not an existing regular file uses no letter; kept images are stored by
        // absolute path.
        if (!QFileInfo(cue).isFile()) continue;
        s.drives.push_back(Drive{QChar::fromLatin1(letter++), QFileInfo(cue).absoluteFilePath(), true});
    }
    s.built = true;
}

}  // namespace

const QVector<Drive>& Drives() {
    if (!S().built) Build();
    return S().drives;
}

void Rescan() { Build(); }

void SetImageDrives(const QStringList& cueFiles) {
    S().images = cueFiles;
    S().imagesSet = true;
    Build();
}

const Drive* DriveForLetter(QChar letter) {
    // Letter case is ignored: 'd' finds drive D.
    const QChar up = letter.toUpper();
    for (const Drive& d : Drives()) {
        if (d.letter == up) return &d;
    }
    return nullptr;
}

int GetDriveType(const QString& root) {
    if (root.isEmpty()) return DriveNoRootDir;
    // Only the first character is looked at, so "D:", "D:\\" and "Dx" all name drive D.
    return DriveForLetter(root.at(0)) ? DriveCdRom : DriveNoRootDir;
}

}  // namespace cdrom
