/*
 * Builds the genre and file-name separator name lists by splitting two pipe-separated Latin-1
 * strings when the program's statics are initialized. SeparatorOf turns a separator entry back
 * into the separator text it stands for.
 */
#include "app/tags/tables.h"

namespace {

// A genre's position in the split list is its number, so a name inserted, removed or moved here
// shifts every genre after it.
const char kGenreText[] =
    "Blues|Classic Rock|Country|Dance|Disco|Funk|Grunge|Hip-Hop|Jazz|Metal|"
    "New Age|Oldies|Other|Pop|R&B|Rap|Reggae|Rock|Techno|Industrial|"
    "Alternative|Ska|Death Metal|Pranks|Soundtrack|Euro-Techno|Ambient|Trip Hop|Vocal|Jazz+Funk|"
    "Fusion|Trance|Classical|Instrumental|Acid|House|Game|Sound Clip|Gospel|Noise|"
    "Alt. Rock|Bass|Soul|Punk|Space|Meditative|Instrumental Pop|Instrumental Rock|Ethnic|Gothic|"
    "Darkwave|Techno-Industrial|Electronic|Pop-Folk|Eurodance|Dream|Southern Rock|Comedy|Cult|Gangsta Rap|"
    "Top 40|Christian Rap|Pop/Punk|Jungle|Native American|Cabaret|New Wave|Phychedelic|Rave|Showtunes|"
    "Trailer|Lo-Fi|Tribal|Acid Punk|Acid Jazz|Polka|Retro|Musical|Rock & Roll|Hard Rock|"
    "Folk|Folk/Rock|National Folk|Swing|Fast-Fusion|Bebob|Latin|Revival|Celtic|Blue Grass|"
    "Avantegarde|Gothic Rock|Progressive Rock|Psychedelic Rock|Symphonic Rock|Slow Rock|Big Band|Chorus|"
    "Easy Listening|Acoustic|"
    "Humour|Speech|Chanson|Opera|Chamber Music|Sonata|Symphony|Booty Bass|Primus|Porn Groove|"
    "Satire|Slow Jam|Club|Tango|Samba|Folklore|Ballad|Power Ballad|Rhythmic Soul|Freestyle|"
    "Duet|Punk Rock|Drum Solo|A Capella|Euro-House|Dance Hall|Goa|Drum & Bass|Club-House|Hardcore|"
    "Terror|Indie|Brit Pop|Negerpunk|Polsk Punk|Beat|Christian Gangsta Rap|Heavy Metal|Black Metal|Crossover|"
    "Comteporary Christian|Christian Rock|Merengue|Salsa|Trash Metal|Anime|JPop|Synth Pop|Unknown|User Defined";

// Each entry is the separator itself followed by a description in parentheses. The second literal
// starts with "|" because adjacent literals join with nothing between them; without it the last
// two entries would merge into one.
const char kSeparatorText[] =
    "(none)| (Space)|-(Strip)|.(Dot)|_(Underscore)| - (Space+Strip+Space)| . (Space+Dot+Space)"
    "| _ (Space+Underscore+Space)";

}  // namespace

// fromLatin1 maps each byte to one character. The split keeps empty parts, but neither string has
// two "|" in a row, so every entry has text.
const QStringList GenreNames = QString::fromLatin1(kGenreText).split(QLatin1Char('|'));
const QStringList SeparatorNames = QString::fromLatin1(kSeparatorText).split(QLatin1Char('|'));

// The description starts at the last "(", so text before it is returned unchanged, spaces
// included. For example, " - (Space+Strip+Space)" gives " - ", "(none)" gives an empty string, and
// an entry without "(" comes back whole.
QString SeparatorOf(const QString& entry) {
    const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
    return open < 0 ? entry : entry.left(open);
}
