// The web query page: its search words, its 39 lines for an ordinary row, hostile rows read
// back by Python's html.parser, and writing it for the selected library row.

#include "tests/window/fixture.h"

#include "app/core/folders.h"
#include "app/search/query_page.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

// The expected words show how the title and artist are cleaned. Each run of punctuation and blanks
// becomes one '+'. The title comes first, then "+-+", then the artist. A leading "The " or a
// trailing ", The" is dropped from the artist in any letter case, so "the Who, THE" gives "Who",
// while a bare "THE" or "Theatre" is kept. Tabs and non-ASCII letters pass through unchanged.
TEST(QueryWords, TitleAndArtistBecomeSearchWords) {
    struct Case {
        const char *title, *artist, *words;
    };
    const Case cases[] = {
        {"Rain (Live)", "Silver Lakes, The", "Rain+Live++-+Silver+Lakes"},
        {"", "Abba", "+-+Abba"},
        {"  Waterloo  ", "  Abba ", "Waterloo+-+Abba"},
        {"Hey!?!...You", "The Band", "Hey+You+-+Band"},
        {"A", "the Who, THE", "A+-+Who"},
        {"A", "THE", "A+-+THE"},
        {"A", "The", "A+-+The"},
        {"A", "Theatre", "A+-+Theatre"},
        {"&/.,'()-+!_?:;=<>#@{}%[]*", "x", "++-+x"},  // one blank is left
        {"Tab\there", "x", "Tab\there+-+x"},
        {"Björk's Jóga", "Sigur Rós", "Björk+s+Jóga+-+Sigur+Rós"},
    };
    // Several cases share the title "A", so the trace below cannot tell those cases apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The literals hold UTF-8 text such as "Björk", so each string is decoded with fromUtf8
        // before the call and the comparison.
        EXPECT_EQ(CleanQueryWords(QString::fromUtf8(c.title), QString::fromUtf8(c.artist)), QString::fromUtf8(c.words));
    }
}

// Splits a page into its lines. The page must use CRLF line ends and end with one. Latin-1
// decoding turns each byte into exactly one character.
QStringList PageLines(const QByteArray& page) {
    EXPECT_TRUE(page.endsWith("\r\n"));
    QString text = QString::fromLatin1(page);
    // Without dropping the final CRLF, split would add an empty last element and the ordinary page
    // would count 40 lines.
    text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

// QueryPageText takes (artist, title, words) while CleanQueryWords takes (title, artist). The row
// shows up twice: as words inside the javascript link address, and as "artist - title" in bold.
TEST(QueryPage, ThirtyNineLinesForAnOrdinaryRow) {
    const QString words = CleanQueryWords(QStringLiteral("Rain (Live)"), QStringLiteral("Silver Lakes, The"));
    const QStringList lines =
        PageLines(QueryPageText(QStringLiteral("Silver Lakes, The"), QStringLiteral("Rain (Live)"), words));
    const QStringList expected = {
        R"(<!doctype html public "-//w3c//dtd html 3.2//en">)",
        "<html>",
        "<head>",
        "<title>YouTube Query</title>",
        R"(<script language="JavaScript"><!-- )",
        "function na_open_window(name, url, left, top, width, height, toolbar, menubar, statusbar, scrollbar, resizable) ",
        "{ ",
        "toolbar_str = toolbar ? 'yes' : 'no'; ",
        "menubar_str = menubar ? 'yes' : 'no'; ",
        "statusbar_str = statusbar ? 'yes' : 'no'; ",
        "scrollbar_str = scrollbar ? 'yes' : 'no'; ",
        "resizable_str = resizable ? 'yes' : 'no'; ",
        "cookie_str = document.cookie; ",
        "cookie_str.toString(); ",
        "pos_start = cookie_str.indexOf(name); ",
        "pos_end = cookie_str.indexOf('=', pos_start); ",
        "cookie_name = cookie_str.substring(pos_start, pos_end); ",
        "pos_start = cookie_str.indexOf(name); ",
        "pos_start = cookie_str.indexOf('=', pos_start); ",
        "pos_end = cookie_str.indexOf(';', pos_start); ",
        "if (pos_end <= 0) pos_end = cookie_str.length; ",
        "cookie_val = cookie_str.substring(pos_start + 1, pos_end); ",
        R"(if (cookie_name == name && cookie_val == "done") )",
        "return; ",
        "window.open(url, name, 'left='+left+',top='+top+',width='+width+',height='+height+',toolbar='+toolbar_str+"
        "',menubar='+menubar_str+',status='+statusbar_str+',scrollbars='+scrollbar_str+',resizable='+resizable_str); ",
        "} ",
        "// --> ",
        "</script>",
        "</head>",
        R"(<body bgcolor="#8080ff" text="#ffff00" link="#ffff00" vlink="#ffff00" alink="#ffff00">)",
        R"(<div id="wb_Link" style="position:absolute;left:0px;top:0px;">)",
        R"(<font style="font-size:14px" color="#ffff00" face="Tahoma">)",
        R"X(<a href="javascript:na_open_window('win', 'http://www.youtube.com/results?search_query=Rain+Live++-+Silver+Lakes+&search_type=&aq=f', 0, 0, 700, 550, 0, 0, 0, 1, 0)" target="_self">)X",
        "<b>Silver Lakes, The - Rain (Live)</b>",
        "</a>",
        "</font>",
        "</div>",
        "</body>",
        "</html>",
    };
    // Asserting the count first keeps the loop below from indexing past the end of either list.
    ASSERT_EQ(lines.size(), 39);
    for (int i = 0; i < 39; ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

// Python's html.parser reads the page: the number of links, the first link's address, its
// bold text, and the address as a browser runs it (a javascript: address is percent-decoded
// once), split into the call's arguments; the search query decoded as the video site does.
constexpr char kReader[] = R"PY(
import json, re, sys, urllib.parse
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.inside, self.bold, self.depth = [], False, '', 0
    def handle_starttag(self, tag, attrs):
        if tag == 'a':
            self.links.append(dict(attrs)); self.inside = True
        elif tag == 'b' and self.inside:
            self.depth += 1
        elif self.inside:
            self.links.append({'unexpected': tag})
    def handle_endtag(self, tag):
        if tag == 'a': self.inside = False
        if tag == 'b': self.depth -= 1
    def handle_data(self, data):
        if self.depth > 0: self.bold += data
text = open(sys.argv[1], 'rb').read().decode('ascii')
r = Reader(); r.feed(text); r.close()
href = r.links[0].get('href', '') if r.links else ''
script = urllib.parse.unquote(href)
m = re.fullmatch(r"javascript:na_open_window\('win', '([^'\\]*)', 0, 0, 700, 550, 0, 0, 0, 1, 0\)", script)
query = ''
if m:
    q = urllib.parse.urlsplit(m.group(1)).query
    query = urllib.parse.unquote(q.split('&')[0][len('search_query='):])
print(json.dumps({'links': len(r.links), 'href': href, 'bold': r.bold, 'call': bool(m), 'query': query}))
)PY";

// Each hostile row is written to a file and read back by kReader. The test requires three things:
// exactly one link, so injected tags open no second link; bold text that decodes back to the raw
// "artist - title"; and a link call that still matches the fixed argument list, so quotes cannot
// break out of the script string.
TEST(QueryPage, HostileRowsGiveOneLinkWithTheirTexts) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("page"));
    struct Case {
        const char *artist, *title, *words;
    };
    // Some quotes, backslashes and '<' survive into the words, for example
    // "100+\"pure\"+a+a+href+x++-+a+27b". The page itself has to encode them; '%' becomes a blank,
    // so "a%27b" gives "a+27b".
    const Case cases[] = {
        {"Tom \"Q\" Tiler", "Say \"Hi\"", "Say+\"Hi\"+-+Tom+\"Q\"+Tiler"},
        {"<script>alert(1)</script>", "x", "x+-++script+alert+1+script+"},
        {"Back\\Slash", "C:\\Path", "C+\\Path+-+Back\\Slash"},
        {"O'Brien", "It's", "It+s+-+O+Brien"},
        {"x", "');alert(document.cookie);//", "+alert+document+cookie++-+x"},
        {"Simon & Garfunkel", "Rock &amp; Roll", "Rock+amp+Roll+-+Simon+Garfunkel"},
        {"Björk", "Jóga 😀", "Jóga+😀+-+Björk"},
        {"Ærø", "", "+-+Ærø"},
        {"The Silver Lakes, The", "Rain (Live)", "Rain+Live++-+Silver+Lakes"},
        {"the band", "'quoted'", "+quoted++-+band"},
        {"a%27b", "100% \"pure\" </a><a href=x>", "100+\"pure\"+a+a+href+x++-+a+27b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString artist = QString::fromUtf8(c.artist), title = QString::fromUtf8(c.title);
        const QString words = CleanQueryWords(title, artist);
        EXPECT_EQ(words, QString::fromUtf8(c.words));
        const QString path = folder + QStringLiteral("/page.html");
        ASSERT_TRUE(testsupport::WriteAll(path, QueryPageText(artist, title, words)));
        // This needs python3 at /usr/bin. The script is passed with -c, and the page path becomes
        // sys.argv[1].
        const auto result = testsupport::Run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kReader), path});
        // On failure, Python's stderr is shown, such as a traceback from decoding a page that is
        // not ASCII.
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QJsonObject read = QJsonDocument::fromJson(result.out).object();
        EXPECT_EQ(read.value(QStringLiteral("links")).toInt(), 1);
        EXPECT_TRUE(read.value(QStringLiteral("href")).toString().startsWith(
            QStringLiteral("javascript:na_open_window('win', 'http://www.youtube.com/results?search_query=")));
        EXPECT_EQ(read.value(QStringLiteral("bold")).toString(), artist + QStringLiteral(" - ") + title);
        EXPECT_TRUE(read.value(QStringLiteral("call")).toBool());
        // The page puts a '+' between the words and "&search_type", and urllib.parse.unquote
        // leaves '+' as it is. So the decoded query is the words plus one '+'.
        EXPECT_EQ(read.value(QStringLiteral("query")).toString(), words + QLatin1Char('+'));
    }
}

// Writing the page for the selected library row.
class QueryPageWriter : public ::testing::Test {
protected:
    // Starts the program over the first three sample tracks. The main timer is stopped so it
    // cannot fire while a test runs. Any earlier page is removed so that file checks only see what
    // the current test wrote.
    void SetUp() override {
        ResetProgram();
        QVector<TrackSpec> tracks = SampleTracks();
        tracks.resize(3);
        library_ = MakeLibrary(tracks);
        base = StartProgram(library_.otl);
        ASSERT_TRUE(base);
        base->Main_Timer->stop();
        page = DataFolder + QStringLiteral("YouTube_Query.html");
        QFile::remove(page);
    }
    // DataFolder is shared program state. It is restored only when a test saved it before changing
    // it, as the blocked-folder test does.
    void TearDown() override {
        if (!savedDataFolder.isEmpty()) DataFolder = savedDataFolder;
    }
    // value(32) is the 33rd line, the link; value gives an empty string if the page has fewer
    // lines.
    QString Line33() const { return PageLines(testsupport::ReadAll(page)).value(32); }

    ui::script::Session boxes;
    TestLibrary library_;
    // Owns the started window; SetUp fails the test if StartProgram returned none.
    std::unique_ptr<Base> base;
    QString page, savedDataFolder;
};

// Row 0 selects nothing, since library rows are numbered from 1.
TEST_F(QueryPageWriter, WritesTheSelectedRowsPageAndReplacesIt) {
    // No row selected: no page, and the failure is reported.
    base->MP3_List->SetSelectedItem(0);
    EXPECT_TRUE(base->Clean_Query_Text().isEmpty());
    EXPECT_FALSE(base->Write_YouTube_Query());
    EXPECT_FALSE(QFile::exists(page));

    for (int row = 1; row <= 2; ++row) {
        base->MP3_List->SetSelectedItem(row);
        // Column 3 is the title and Text is the artist, matching the bold "artist - title" line
        // checked below.
        const QString words = CleanQueryWords(base->MP3_List->SubItem(row, 3), base->MP3_List->Text(row));
        EXPECT_EQ(base->Clean_Query_Text(), words);
        ASSERT_TRUE(base->Write_YouTube_Query());
        EXPECT_TRUE(Line33().contains(QStringLiteral("search_query=") + words + QStringLiteral("+&search_type")));
        // value(33) is the 34th line, the bold text inside the link.
        EXPECT_EQ(PageLines(testsupport::ReadAll(page)).value(33),
                  QStringLiteral("<b>") + base->MP3_List->Text(row) + QStringLiteral(" - ") +
                      base->MP3_List->SubItem(row, 3) + QStringLiteral("</b>"));
    }
    // Only the page itself is in the data folder: no work copy was left beside it.
    const QStringList left = QDir(DataFolder).entryList({QStringLiteral("YouTube_Query*")}, QDir::Files | QDir::Hidden);
    // Writing row 2 replaced row 1's page rather than adding a second file.
    EXPECT_EQ(left, QStringList{QStringLiteral("YouTube_Query.html")});
}

// The data folder is pointed inside a regular file, so the page cannot be created there. The test
// checks that the write reports failure and that nothing besides that file appears in the scratch
// folder.
TEST_F(QueryPageWriter, APageThatCannotBeWrittenLeavesNoFile) {
    // A data folder whose path runs through a regular file cannot hold the page.
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("blocked"));
    ASSERT_TRUE(testsupport::WriteAll(folder + QStringLiteral("/file"), "x"));
    // Saved before DataFolder is changed, so TearDown puts it back for later tests.
    savedDataFolder = DataFolder;
    DataFolder = folder + QStringLiteral("/file/");
    base->MP3_List->SetSelectedItem(1);
    EXPECT_FALSE(base->Write_YouTube_Query());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"file"});
}

}  // namespace
