#include "app/tags/fileio.h"

#include "platform/fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace tagio {
namespace {

// The read window grows, while reads go on through a file, up to kWindow (a piece that the
// processor's cache still holds while a walk looks at it); a file no larger than kWholeFile is
// read whole at the first read.
constexpr qint64 kWindow = 256 * 1024;
constexpr qint64 kWholeFile = 64 * 1024;
// The block of a copy that the kernel cannot make itself.
constexpr qint64 kCopyBlock = 1024 * 1024;

// The window of the last file closed on this thread, kept for the next one: a walk over many
// files allocates no window per file.
thread_local QByteArray spareWindow;

bool PWrite(int fd, const char* buf, qint64 n, qint64 offset) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, buf + done, size_t(n - done), off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += r;
    }
    return true;
}

}  // namespace

ReadFile::~ReadFile() { Close(); }

qint64 ReadFile::ReadFromFile(char* buffer, qint64 n, qint64 offset) {
    const qint64 r = fs::ReadAt(fd_, buffer, n, offset);
    for (const fs::InPlaceRegion& region : held_) {
        const qint64 from = std::max(offset, region.offset);
        const qint64 to = std::min(offset + std::max<qint64>(r, 0), region.offset + region.after.size());
        if (from < to) std::memcpy(buffer + (from - offset), region.after.constData() + (from - region.offset), size_t(to - from));
    }
    return r;
}

bool ReadFile::Open(const QString& path) {
    qint64 size = 0;
    const int fd = fs::OpenRegularFileToRead(path, &size);
    Adopt(fd, size);
    return fd_ >= 0;
}

bool ReadFile::OpenItself(const QString& path, struct stat* opened, bool* itself) {
    const int fd = fs::OpenRegularFileItselfToRead(path, opened, itself);
    Adopt(fd, opened->st_size);
    return fd_ >= 0;
}

void ReadFile::Adopt(int fd, qint64 size) {
    Close();
    ok_ = true;
    if (fd < 0) return;
    fd_ = fd;
    size_ = size;
    fs::PendingInPlaceBytes(fd_, &held_);
}

void ReadFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    onward_ = false;
    held_.clear();
    windowStart_ = -1;
    windowLen_ = 0;
    if (window_.capacity() > spareWindow.capacity()) spareWindow.swap(window_);
    window_ = QByteArray();
}

bool ReadFile::Fill(qint64 offset) {
    // The window starts small (most reads look at a header or two) and grows while the
    // reads go on through the file.
    const qint64 want = onward_           ? std::min<qint64>(kWindow, std::max<qint64>(size_, 1))
                        : window_.isEmpty() ? (size_ <= kWholeFile ? std::max<qint64>(size_, 1) : 8192)
                                            : std::min<qint64>(kWindow, window_.size() * 2);
    // Bytes of the window from the offset on stay and move to its front: a walk through the
    // file reads each byte once.
    qint64 kept = 0;
    if (windowStart_ >= 0 && offset >= windowStart_ && offset < windowStart_ + windowLen_) {
        kept = std::min(windowStart_ + windowLen_ - offset, want);
        std::memmove(window_.data(), window_.constData() + (offset - windowStart_), size_t(kept));
    }
    if (window_.capacity() == 0 && spareWindow.capacity() > 0) window_.swap(spareWindow);
    if (window_.size() != want) window_.resize(int(want));
    const qint64 r = ReadFromFile(window_.data() + kept, std::min<qint64>(want - kept, size_ - offset - kept), offset + kept);
    if (r < 0) {
        ok_ = false;
        windowStart_ = -1;
        windowLen_ = 0;
        return false;
    }
    windowStart_ = offset;
    windowLen_ = kept + r;
    return true;
}

bool ReadFile::ReadAt(qint64 pos, char* buf, qint64 n) {
    if (n <= 0) return true;
    std::memset(buf, 0, size_t(n));
    if (fd_ < 0) {
        ok_ = false;
        return false;
    }
    qint64 offset = pos - 1;
    qint64 skip = 0;
    if (offset < 0) {
        skip = -offset;
        if (skip >= n) return true;
        offset = 0;
    }
    qint64 want = std::min(n - skip, size_ - offset);
    if (want <= 0) return true;
    char* out = buf + skip;
    if (want > std::max<qint64>(window_.size(), kWindow / 2)) {
        const qint64 r = ReadFromFile(out, want, offset);
        if (r < 0) {
            ok_ = false;
            return false;
        }
        return true;
    }
    // A read that the window does not hold whole fills the window from its start (the bytes
    // the window holds from there on stay), so that no byte is read from the file twice.
    if (windowStart_ < 0 || offset < windowStart_ || offset + want > windowStart_ + windowLen_) {
        if (!Fill(offset)) return false;
    }
    while (want > 0) {
        if (windowStart_ < 0 || offset < windowStart_ || offset >= windowStart_ + windowLen_) {
            if (!Fill(offset)) return false;
            if (windowLen_ == 0) return true;
        }
        const qint64 inWindow = std::min(want, windowStart_ + windowLen_ - offset);
        std::memcpy(out, window_.constData() + (offset - windowStart_), size_t(inWindow));
        out += inWindow;
        offset += inWindow;
        want -= inWindow;
    }
    return true;
}

void ReadFile::ReadOnward() {
    if (fd_ < 0 || onward_) return;
    onward_ = true;
    // A file that one piece of the window reads to its end gets no hint (a system call per
    // file of a play list's or a folder's frame counts).
    if (size_ > kWindow) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

QByteArray ReadFile::ReadAt(qint64 pos, qint64 n) {
    QByteArray bytes(int(std::max<qint64>(n, 0)), '\0');
    ReadAt(pos, bytes.data(), n);
    return bytes;
}

QByteArrayView ReadFile::Span(qint64 pos, qint64 n) {
    const qint64 offset = pos - 1;
    if (fd_ < 0 || offset < 0 || offset >= size_ || n <= 0) return {};
    const qint64 want = std::min(n, size_ - offset);
    if (windowStart_ < 0 || offset < windowStart_ || offset + want > windowStart_ + windowLen_) {
        if (!Fill(offset)) return {};
    }
    return QByteArrayView(window_.constData() + (offset - windowStart_), windowStart_ + windowLen_ - offset);
}

qint64 ReadFile::Held(qint64 pos) const {
    const qint64 offset = pos - 1;
    if (windowStart_ < 0 || offset < windowStart_ || offset >= windowStart_ + windowLen_) return 0;
    return windowStart_ + windowLen_ - offset;
}

QByteArrayView ReadFile::HeldBytes(qint64 pos) const {
    const qint64 held = Held(pos);
    return held > 0 ? QByteArrayView(window_.constData() + (pos - 1 - windowStart_), held) : QByteArrayView();
}

bool ReadFile::Peek(qint64 pos, char* buf, qint64 n) {
    if (n <= 0) return true;
    const qint64 held = std::min(Held(pos), n);
    if (held > 0) std::memcpy(buf, window_.constData() + (pos - 1 - windowStart_), size_t(held));
    if (held == n) return true;
    pos += held;
    buf += held;
    n -= held;
    std::memset(buf, 0, size_t(n));
    if (fd_ < 0) {
        ok_ = false;
        return false;
    }
    qint64 offset = pos - 1;
    if (offset < 0) {
        // Bytes before the start read as zeros.
        if (-offset >= n) return true;
        buf -= offset;
        n += offset;
        offset = 0;
    }
    if (offset >= size_) return true;
    if (ReadFromFile(buf, std::min(n, size_ - offset), offset) < 0) {
        ok_ = false;
        return false;
    }
    return true;
}

quint8 ReadFile::ByteAt(qint64 pos) {
    char c = 0;
    ReadAt(pos, &c, 1);
    return quint8(c);
}

qint64 ReadFile::Available(qint64 pos) const {
    if (pos < 1) pos = 1;
    return std::max<qint64>(0, size_ - (pos - 1));
}

WriteFile::~WriteFile() { Close(); }

bool WriteFile::Create(const QString& path) {
    Close();
    fd_ = fs::OpenRegularFile(path, O_RDWR | O_CREAT | O_TRUNC);
    end_ = 0;
    return fd_ >= 0;
}

bool WriteFile::OpenExisting(const QString& path) {
    Close();
    qint64 size = 0;
    fd_ = fs::OpenRegularFile(path, O_RDWR, &size);
    end_ = fd_ >= 0 ? size : 0;
    return fd_ >= 0;
}

void WriteFile::Adopt(int fd) {
    Close();
    fd_ = fd;
    end_ = 0;
}

bool WriteFile::Close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

bool WriteFile::WriteAt(qint64 offset, const char* data, qint64 n) {
    if (fd_ < 0 || offset < 0) return false;
    if (!PWrite(fd_, data, n, offset)) return false;
    end_ = std::max(end_, offset + n);
    return true;
}

bool WriteFile::Append(const char* data, qint64 n) { return WriteAt(end_, data, n); }

bool WriteFile::AppendFrom(int source, qint64 offset, qint64 n) {
    if (fd_ < 0 || source < 0 || offset < 0 || n < 0) return false;
    bool inKernel = true;
    std::vector<char> buffer;
    while (n > 0) {
        if (inKernel) {
            off_t from = static_cast<off_t>(offset), to = static_cast<off_t>(end_);
            const ssize_t r = ::copy_file_range(source, &from, fd_, &to, static_cast<size_t>(std::min<qint64>(n, 1 << 30)), 0);
            if (r > 0) {
                offset += r;
                end_ += r;
                n -= r;
                continue;
            }
            if (r == 0) return false;  // the source ended early
            if (errno == EINTR) continue;
            // Not between these files (another filesystem, a kernel without it): in blocks.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                return false;
            inKernel = false;
        }
        if (buffer.empty()) buffer.resize(size_t(std::min<qint64>(n, kCopyBlock)));
        const qint64 want = std::min<qint64>(n, qint64(buffer.size()));
        const qint64 r = fs::ReadAt(source, buffer.data(), want, offset);
        if (r <= 0 || !Append(buffer.data(), r)) return false;
        offset += r;
        n -= r;
    }
    return true;
}

bool CopyRange(ReadFile& source, qint64 pos, qint64 n, WriteFile& target) {
    if (n < 0 || pos < 1 || !source.IsOpen()) return false;
    if (source.Available(pos) < n) return false;
    return target.AppendFrom(source.Handle(), pos - 1, n);
}

}  // namespace tagio
