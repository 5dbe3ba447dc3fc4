#include "app/search/query_page.h"

#include "app/core/folders.h"
#include "app/library/store/records.h"
#include "app/search/searches.h"
#include "app/window/base.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"

#include <QStringList>

namespace {

// Punctuation that becomes a blank in the search words.
constexpr char16_t kPunctuation[] = u"&/.,'()-+!_?:;=<>#@{}%[]*";

// Steps 2 to 4 of the search words: punctuation to blanks, every run of blanks one blank,
// blanks to "+".
QString QueryWordsOf(QString text) {
    for (QChar& c : text)
        for (const char16_t p : kPunctuation)
            if (p != 0 && c.unicode() == p) c = QLatin1Char(' ');
    QString collapsed;
    collapsed.reserve(text.size());
    for (const QChar c : text)
        if (c != QLatin1Char(' ') || !collapsed.endsWith(QLatin1Char(' '))) collapsed.append(c);
    collapsed.replace(QLatin1Char(' '), QLatin1Char('+'));
    return collapsed;
}

// The artist and title as HTML text: the markup characters as entities and everything
// outside printable ASCII as a numeric reference, so the page reads the same in any
// encoding.
QString HtmlText(const QString& text) {
    QString out;
    for (const char32_t u : text.toUcs4()) {
        switch (u) {
            case U'&': out += QStringLiteral("&amp;"); break;
            case U'<': out += QStringLiteral("&lt;"); break;
            case U'>': out += QStringLiteral("&gt;"); break;
            case U'"': out += QStringLiteral("&quot;"); break;
            case U'\'': out += QStringLiteral("&#39;"); break;
            default:
                if (u >= 0x20 && u < 0x7F) out += QChar(static_cast<char16_t>(u));
                else out += QStringLiteral("&#%1;").arg(static_cast<quint32>(u));
        }
    }
    return out;
}

// The search words inside the link's javascript: address. Letters, digits, "+" and "-" stay;
// every other byte of their UTF-8 form becomes a percent code for the video site's address.
// The browser percent-decodes a javascript: address once before it runs it, so the "%" of
// each code is itself written as "%25": the script then holds the site's percent code, never
// a quote or backslash that could end its string.
QString ScriptAddressWords(const QString& words) {
    QString out;
    for (const char byte : words.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' ||
                          b == '-';
        if (keep) out += QLatin1Char(static_cast<char>(b));
        else out += QStringLiteral("%25%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

}  // namespace

QString CleanQueryWords(const QString& title, const QString& artist) {
    const QString titlePart = QueryWordsOf(BlanksTrimmed(title).toString());
    QString name = BlanksTrimmed(artist).toString();
    if (name.right(5).toUpper() == QLatin1String(", THE")) name.chop(5);
    if (name.left(4).toUpper() == QLatin1String("THE ")) name.remove(0, 4);
    return titlePart + QStringLiteral("+-+") + QueryWordsOf(name);
}

QByteArray QueryPageText(const QString& artist, const QString& title, const QString& words) {
    const QString address = QStringLiteral("http://") + QLatin1String(kVideoSearchHost) + QStringLiteral("/results");
    const QStringList lines = {
        QStringLiteral("<!doctype html public \"-//w3c//dtd html 3.2//en\">"),
        QStringLiteral("<html>"),
        QStringLiteral("<head>"),
        QStringLiteral("<title>YouTube Query</title>"),
        QStringLiteral("<script language=\"JavaScript\"><!-- "),
        QStringLiteral("function na_open_window(name, url, left, top, width, height, toolbar, menubar, statusbar, "
                       "scrollbar, resizable) "),
        QStringLiteral("{ "),
        QStringLiteral("toolbar_str = toolbar ? 'yes' : 'no'; "),
        QStringLiteral("menubar_str = menubar ? 'yes' : 'no'; "),
        QStringLiteral("statusbar_str = statusbar ? 'yes' : 'no'; "),
        QStringLiteral("scrollbar_str = scrollbar ? 'yes' : 'no'; "),
        QStringLiteral("resizable_str = resizable ? 'yes' : 'no'; "),
        QStringLiteral("cookie_str = document.cookie; "),
        QStringLiteral("cookie_str.toString(); "),
        QStringLiteral("pos_start = cookie_str.indexOf(name); "),
        QStringLiteral("pos_end = cookie_str.indexOf('=', pos_start); "),
        QStringLiteral("cookie_name = cookie_str.substring(pos_start, pos_end); "),
        QStringLiteral("pos_start = cookie_str.indexOf(name); "),
        QStringLiteral("pos_start = cookie_str.indexOf('=', pos_start); "),
        QStringLiteral("pos_end = cookie_str.indexOf(';', pos_start); "),
        QStringLiteral("if (pos_end <= 0) pos_end = cookie_str.length; "),
        QStringLiteral("cookie_val = cookie_str.substring(pos_start + 1, pos_end); "),
        QStringLiteral("if (cookie_name == name && cookie_val == \"done\") "),
        QStringLiteral("return; "),
        QStringLiteral("window.open(url, name, 'left='+left+',top='+top+',width='+width+',height='+height+',toolbar='+"
                       "toolbar_str+',menubar='+menubar_str+',status='+statusbar_str+',scrollbars='+scrollbar_str+',"
                       "resizable='+resizable_str); "),
        QStringLiteral("} "),
        QStringLiteral("// --> "),
        QStringLiteral("</script>"),
        QStringLiteral("</head>"),
        QStringLiteral("<body bgcolor=\"#8080ff\" text=\"#ffff00\" link=\"#ffff00\" vlink=\"#ffff00\" alink=\"#ffff00\">"),
        QStringLiteral("<div id=\"wb_Link\" style=\"position:absolute;left:0px;top:0px;\">"),
        QStringLiteral("<font style=\"font-size:14px\" color=\"#ffff00\" face=\"Tahoma\">"),
        QStringLiteral("<a href=\"javascript:na_open_window('win', '") + address + QStringLiteral("?search_query=") +
            ScriptAddressWords(words) +
            QStringLiteral("+&search_type=&aq=f', 0, 0, 700, 550, 0, 0, 0, 1, 0)\" target=\"_self\">"),
        QStringLiteral("<b>") + HtmlText(artist) + QStringLiteral(" - ") + HtmlText(title) + QStringLiteral("</b>"),
        QStringLiteral("</a>"),
        QStringLiteral("</font>"),
        QStringLiteral("</div>"),
        QStringLiteral("</body>"),
        QStringLiteral("</html>"),
    };
    QByteArray page;
    for (const QString& line : lines) page += line.toLatin1() + "\r\n";
    return page;
}

QString Base::Clean_Query_Text() {
    const int row = MP3_List->SelectedItem();
    if (row == 0) return QString();
    return CleanQueryWords(MP3_List->SubItem(row, FieldTitle), MP3_List->Text(row));
}

bool Base::Write_YouTube_Query() {
    const int row = MP3_List->SelectedItem();
    if (row == 0) return false;
    // Replaced whole: a page that cannot be written leaves the earlier one as it was.
    const QByteArray page = QueryPageText(MP3_List->Text(row), MP3_List->SubItem(row, FieldTitle), Clean_Query_Text());
    return fs::ReplaceFileWithData(DataFolder + QLatin1String(kQueryPageFileName), page);
}
