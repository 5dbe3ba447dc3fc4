/*
 * Implements the file record functions on POSIX descriptors, with every position and length
 * checked against kLargestFile so that it fits a qint32. Readers go through OpenReading, which
 * accepts only regular files under the limit. Writes check the current position first, then loop
 * over partial writes and interruptions. The format builder and text helpers stand apart from the
 * file functions.
 */
#include "wavomat/fileio.h"

#include "platform/acm/acm.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace wavomat {

namespace {

// A write past the process's file size limit must fail with an error the writer can report,
// not end the program: SIGXFSZ is ignored unless the host chose its own handling.
void IgnoreFileSizeSignal() {
    // Runs once per process; a handler the host installed, or an ignore it already set, is left
    // alone.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGXFSZ, &ignore, nullptr);
        }
    });
}

int OpenReading(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Directories, devices and FIFOs are refused as well as files over the limit, so every later
    // length fits 32 bits.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestFile) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FileRecord FileOpen(const QString& path, FileAccess access) {
    FileRecord file;
    file.path = path;
    if (access == FileAccess::Read) {
        file.handle = OpenReading(path);
    } else {
        // The 0666 mode is further narrowed by the process umask.
        file.handle = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    return file;
}

bool FileCanOpen(const QString& path) {
    const int fd = OpenReading(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

qint32 FileRead(const FileRecord& file, void* buffer, qint32 bytes) {
    if (!file.IsOpen() || bytes <= 0) return 0;
    qint32 done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(file.handle, static_cast<char*>(buffer) + done, size_t(bytes - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file stops the loop, so a count below the one asked for means the file ended.
        if (n == 0) break;
        done += qint32(n);
    }
    return done;
}

qint32 FileWrite(const FileRecord& file, const void* buffer, qint32 bytes) {
    if (!file.IsOpen() || bytes <= 0) return 0;
    IgnoreFileSizeSignal();
    const off_t position = ::lseek(file.handle, 0, SEEK_CUR);
    // A write of 1000 bytes at position 2147483000 would pass 2147483647, so nothing is written
    // and −1 is returned.
    if (position < 0 || position + qint64(bytes) > kLargestFile) return -1;
    qint32 done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(file.handle, static_cast<const char*>(buffer) + done, size_t(bytes - done));
        if (n < 0 && errno == EINTR) continue;
        // A failure after some bytes returns the count written so far, which callers compare with
        // the bytes asked for.
        if (n <= 0) return done > 0 ? done : -1;  // a short write (full disk, size limit)
        done += qint32(n);
    }
    return done;
}

qint32 FileSeek(const FileRecord& file, qint32 distance, FileSeekFrom from) {
    if (!file.IsOpen()) return -1;
    const int whence = from == FileSeekFrom::Begin ? SEEK_SET : from == FileSeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(file.handle, off_t(distance), whence);
    // The descriptor has already moved when a position past the limit gives −1.
    return position < 0 || position > kLargestFile ? -1 : qint32(position);
}

qint32 FilePosition(const FileRecord& file) { return FileSeek(file, 0, FileSeekFrom::Current); }

qint32 FileLength(const FileRecord& file) {
    if (!file.IsOpen()) return -1;
    struct stat st {};
    if (fstat(file.handle, &st) != 0 || st.st_size > kLargestFile) return -1;
    return qint32(st.st_size);
}

// A closed record gives −1 for both and so counts as at the end.
bool FileAtEnd(const FileRecord& file) { return FilePosition(file) >= FileLength(file); }

bool FileSync(const FileRecord& file) { return file.IsOpen() && ::fsync(file.handle) == 0; }

void FileClose(FileRecord& file) {
    if (file.IsOpen()) ::close(file.handle);
    file.handle = -1;
    file.path.clear();
}

QByteArray MakePCMFormat(qint32 sampleRate, qint16 channels, qint16 bitsPerSample) {
    acm::WaveFormat f;
    f.formatTag = acm::kFormatPcm;
    f.channels = quint16(channels);
    f.samplesPerSec = quint32(sampleRate);
    f.bitsPerSample = quint16(bitsPerSample);
    const double align = std::nearbyint(double(channels) * bitsPerSample / 8.0);
    // 2 channels of 16 bits give 4; 3 channels of 4 bits give 1.5, rounded to 2; 1 channel of 4
    // bits gives 0.5, rounded to 0.
    f.blockAlign = align >= 0 && align <= 65535 ? quint16(align) : 0;
    f.avgBytesPerSec = quint32(sampleRate) * f.blockAlign;
    return f.Bytes();
}

qint32 RoundToInt32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);
    // 2.5 gives 2, 3.5 gives 4, and 3e9 is held at INT32_MAX; the limits are tested on the double
    // before any cast.
    if (rounded <= double(INT32_MIN)) return INT32_MIN;
    if (rounded >= double(INT32_MAX)) return INT32_MAX;
    return qint32(rounded);
}

QString CutAtZero(const QString& text) {
    const int zero = int(text.indexOf(QChar(0)));
    return zero < 0 ? text : text.left(zero);
}

QString PadWithZeros(const QString& text, int length) {
    // "7" padded to 3 gives "007".
    return text.size() >= length ? text : QString(length - text.size(), QLatin1Char('0')) + text;
}

}  // namespace wavomat
