/*
 * Builds the rows of a print report's track table, turns track texts into two-digit sort keys,
 * holds the album sheet's job state, and hands the printer object back to a named printer. Append
 * computes each entry's keys once, so the sorts compare strings that are already prepared.
 */
#include "app/print/print_table.h"

#include "app/core/services.h"
#include "platform/print/print.h"

qint32 SheetY = 0;
qint32 PageLineStart = 0;
QString PrintCoverFile;
QString SavedPrinterName;

void PrintTrackTable::Append(const QString& artist, const QString& album, const QString& track, const QString& title,
                             const QString& time, const QString& year, const QString& genre, const QString& folder,
                             const QString& fileName) {
    PrintTrackEntry e;
    e.field = {artist, album, TrackKey(track), title, time, year, genre, folder + QLatin1Char('/') + fileName};
    e.artistKey = artist.toUpper();
    e.albumKey = album.toUpper();
    entries_.push_back(std::move(e));
}

QString TrackKey(const QString& track) {
    if (track.isEmpty()) return QStringLiteral("00");
    bool whole = false;
    qint64 number = track.trimmed().toInt(&whole, 10);
    // A text that is not a whole number from -32768 to 32767 falls back to NumberAtStart. Adding
    // 100 and keeping the last two characters turns 5 into "05" and -3 into "97".
    if (!whole || number < -32768 || number > 32767) number = NumberAtStart(track);
    return QString::number(number + 100).right(2);
}

void SwitchDefaultPrinter(const QString& name) {
    if (name.isEmpty()) return;
    printing::Printer& printer = printing::ThePrinter();
    if (printer.DeviceName() != name) printer.SelectPrinterByName(name);
}
