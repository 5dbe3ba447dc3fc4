#include "app/maintenance/tracks_hooks.h"

#include "app/tags/id3.h"

#include <QDate>
#include <QFile>
#include <QLocale>

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

std::function<void(const QString&, const QString&)> UpdatePlayListEntryPath = [](const QString&, const QString&) {};
std::function<void(const QHash<QString, QString>&)> UpdatePlayListPaths = [](const QHash<QString, QString>&) {};

namespace {

// The Last Changed text of a modification time: the local date in the system's short format
// and the time with seconds. The refresh builds one for every file of the library folder, so
// the date text of the last day asked for is kept (files of one folder share their day).
QString ChangedText(time_t seconds) {
    struct tm local{};
    if (!::localtime_r(&seconds, &local)) return QString();
    thread_local QDate lastDay;
    thread_local QString lastDayText;
    const QDate day(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (day != lastDay || lastDayText.isEmpty()) {
        lastDay = day;
        lastDayText = QLocale::system().toString(day, QLocale::ShortFormat);
    }
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return lastDayText + QLatin1String(clock);
}

}  // namespace

bool TrackFileTexts(const QString& path, QString* lastChanged, QString* length) {
    struct stat st{};
    // A file kept open whole for its read has the status of the file opened (the time and size
    // kept with its tag are of the file read).
    const KeptTrackRead* kept = KeptTrackRead::WholeOf(path);
    if (kept) st = kept->Status();
    const bool found = kept || (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0);
    if (lastChanged) *lastChanged = found ? ChangedText(st.st_mtim.tv_sec) : QString();
    if (length) *length = QString::number(found ? static_cast<qint64>(st.st_size) : 0);
    return found && S_ISREG(st.st_mode);
}

QString TrackFileDateText(const QString& path) {
    QString text;
    TrackFileTexts(path, &text, nullptr);
    return text;
}

QString TrackFileLengthText(const QString& path) {
    QString text;
    TrackFileTexts(path, nullptr, &text);
    return text;
}
