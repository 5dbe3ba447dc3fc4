#pragma once
// The web query page: a small local page whose one link opens the video site's search for a
// track's title and artist. No window code.

#include <QByteArray>
#include <QString>

// The video site whose search page the link opens.
inline constexpr char kVideoSearchHost[] = "www.youtube.com";
// The page's file name in the data folder.
inline constexpr char kQueryPageFileName[] = "YouTube_Query.html";

// The search words of a title and an artist: each without its outer blanks, the artist also
// without a trailing ", The" and a leading "The " (any letter case), punctuation turned into
// blanks, runs of blanks made one and every blank made "+"; the title's words, "+-+" and the
// artist's words.
QString CleanQueryWords(const QString& title, const QString& artist);

// The page's 39 lines, each ended by CR LF, for the row's artist and title and the search
// words. The page is plain ASCII: the artist and title are HTML-escaped (characters beyond
// ASCII as numeric references) and the search words percent-encoded, so that no tag text can
// end the link's attribute or its script.
QByteArray QueryPageText(const QString& artist, const QString& title, const QString& words);
