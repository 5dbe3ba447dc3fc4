// The library load's reading of the record file (see library_load_records.h).

#include "app/library/library_load_records.h"

#include "app/library/global.h"
#include "app/library/store/records.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace libraryload {

namespace {

// Widens `n` ASCII bytes to UTF-16.
void WidenAscii(char16_t* d, const char* s, qsizetype n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; n >= 16; n -= 16, s += 16, d += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; n > 0; --n) *d++ = static_cast<uchar>(*s++);
}

}  // namespace

int PackRecordFields(QString& text, quint32* ends) {
    QChar* data = text.data();
    const qsizetype size = text.size();
    const QStringView view(text);
    qsizetype read = 0, write = 0;
    int fields = 0;
    while (fields < kTrackRecordFields) {
        qsizetype fieldEnd = view.indexOf(QLatin1Char('|'), read);
        if (fieldEnd < 0) fieldEnd = size;
        qsizetype from = read, to = fieldEnd;
        if (fields == FieldArtist || fields == FieldAlbum || fields == FieldTitle) {
            while (from < to && data[from] == QLatin1Char(' ')) ++from;
            while (to > from && data[to - 1] == QLatin1Char(' ')) --to;
        }
        if (write != from && to > from) std::memmove(data + write, data + from, (to - from) * sizeof(QChar));
        write += to - from;
        ends[fields++] = static_cast<quint32>(write);
        if (fieldEnd >= size) return fields;
        read = fieldEnd + 1;
    }
    // Thirteen fields packed and more text follows: count the further fields.
    return fields + 1 + static_cast<int>(view.mid(read).count(QLatin1Char('|')));
}

bool PackAsciiRecord(QByteArrayView bytes, QString* text, quint32* ends, int* fields) {
    const char* const p = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype from[kTrackRecordFields], to[kTrackRecordFields];
    qsizetype fieldStart = 0, total = 0;
    int count = 0;
    // Ends the field that runs up to `fieldEnd`; false when it would be a 14th.
    const auto endField = [&](qsizetype fieldEnd) {
        if (count == kTrackRecordFields) return false;
        qsizetype a = fieldStart, b = fieldEnd;
        if (count == FieldArtist || count == FieldAlbum || count == FieldTitle) {
            while (a < b && p[a] == ' ') ++a;
            while (b > a && p[b - 1] == ' ') --b;
        }
        from[count] = a;
        to[count] = b;
        total += b - a;
        ++count;
        fieldStart = fieldEnd + 1;
        return true;
    };
    // One pass finds the separators and any byte that is not ASCII.
    qsizetype at = 0;
#if defined(__SSE2__)
    const __m128i bar = _mm_set1_epi8('|');
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        if (_mm_movemask_epi8(v) != 0) return false;
        for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bar))); bits != 0; bits &= bits - 1)
            if (!endField(at + __builtin_ctz(bits))) return false;
    }
#endif
    for (; at < size; ++at) {
        const uchar c = static_cast<uchar>(p[at]);
        if (c >= 0x80) return false;
        if (c == '|' && !endField(at)) return false;
    }
    if (!endField(size)) return false;

    QString out(total, Qt::Uninitialized);
    char16_t* const d = reinterpret_cast<char16_t*>(out.data());
    qsizetype write = 0;
    for (int f = 0; f < count; ++f) {
        WidenAscii(d + write, p + from[f], to[f] - from[f]);
        write += to[f] - from[f];
        ends[f] = static_cast<quint32>(write);
    }
    *text = std::move(out);
    *fields = count;
    return true;
}

void RecordBytes::Read(QFile& f) {
    Release();
    ++generation_;
    const qint64 size = std::max<qint64>(f.size() - f.pos(), 0);
    const qint64 got = ReadInto(f, size);
    size_ = got;
    const QByteArray more = got == size ? f.readAll() : QByteArray();
    if (more.isEmpty()) return;
    // The file grew: the bytes read so far and the new ones go into a larger buffer.
    const QByteArray read(data_, static_cast<qsizetype>(got));
    Allocate(got + more.size());
    std::memcpy(data_, read.constData(), static_cast<size_t>(read.size()));
    std::memcpy(data_ + read.size(), more.constData(), static_cast<size_t>(more.size()));
    size_ = got + more.size();
}

void RecordBytes::Hold(QByteArray bytes) {
    Release();
    ++generation_;
    heap_ = std::move(bytes);
    data_ = heap_.data();
    size_ = heap_.size();
}

void RecordBytes::Release() {
    if (mapped_ > 0) ::munmap(data_, static_cast<size_t>(mapped_));
    heap_ = QByteArray();
    data_ = nullptr;
    size_ = released_ = mapped_ = 0;
}

void RecordBytes::ReleaseBefore(qint64 offset) {
    if (mapped_ <= 0) return;
    // The mapping's start is page-aligned but its large pages lie at 2 MB boundaries of the
    // address: the release ends at one of them.
    const auto base = reinterpret_cast<quintptr>(data_);
    const auto end = static_cast<qint64>((base + static_cast<quintptr>(std::min(offset, mapped_))) & ~quintptr(kLargePage - 1)) -
                     static_cast<qint64>(base);
    if (end <= released_) return;
    ::madvise(data_ + released_, static_cast<size_t>(end - released_), MADV_DONTNEED);
    released_ = end;
}

void RecordBytes::Allocate(qint64 size) {
    Release();
    if (size <= 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        data_ = static_cast<char*>(p);
        mapped_ = size;
        PrepareLargeBuffer(data_, size);
    } else {
        heap_ = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        data_ = heap_.data();
    }
}

qint64 RecordBytes::ReadInto(QFile& f, qint64 size) {
    Allocate(size);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = f.read(data_ + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

RecordFileState CheckRecordFile(QByteArrayView data, qint32 trackCount) {
    constexpr qint64 kSmallestRecord = kTrackRecordHeaderSize + 1;  // a header and the terminator
    TrackRecordReader reader(data);
    TrackRecordReader::Record record;
    qint64 records = 0, wholeEnd = 0;
    QVector<std::pair<qint64, qint64>> cut;  // offset and length of the cut records (rare)
    while (reader.Next(&record)) {
        ++records;
        if (record.shape == TrackRecordReader::Shape::Cut)
            cut.append({record.offset, record.length});
        else
            wholeEnd = record.offset + record.length;
    }
    RecordFileState state;
    state.whole = !reader.Damaged();
    const QByteArrayView tail = data.sliced(wholeEnd);
    const auto zeros = [](QByteArrayView bytes) { return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; }); };
    if (!tail.isEmpty() && zeros(tail)) state.tornTail = tail.size();
    if (state.tornTail > 0 && state.tornTail == data.size()) {
        state.damaged = true;
        return state;
    }
    for (const auto& [offset, length] : std::as_const(cut)) {
        if (offset >= wholeEnd && state.tornTail > 0) {
            --records;  // part of the torn addition
            continue;
        }
        const QByteArrayView bytes = data.sliced(offset, length);
        // A record cut into zeros: a kill cuts a record at some byte, but never pads it with a
        // run of zeros (a record is text after its few size bytes); a power cut leaves them.
        constexpr qsizetype kZeroTail = 16;
        if (zeros(bytes) || (bytes.size() >= kZeroTail && zeros(bytes.last(kZeroTail)))) {
            state.damaged = true;
            return state;
        }
    }
    state.damaged = records + 1 + state.tornTail / kSmallestRecord < trackCount;
    return state;
}

}  // namespace libraryload
