#include "platform/ini/ini.h"

#include "platform/fs/fs.h"

#include <QFile>
#include <QFileInfo>

namespace ini {
namespace {

const QByteArray kBom("\xEF\xBB\xBF");

struct Document {
    QByteArray raw;  // the file's bytes as read
    bool bom = false;
    QStringList lines;  // without line ends
};

// Reads the file into lines. A missing file is an empty document; false only when an
// existing file cannot be read.
bool Load(const QString& file, Document& doc) {
    QFile in(file);
    if (!in.exists()) return true;
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = in.readAll();
    doc.raw = bytes;
    if (bytes.startsWith(kBom)) {
        doc.bom = true;
        bytes.remove(0, kBom.size());
    }
    const QString text = QString::fromUtf8(bytes);
    doc.lines = text.split(QLatin1Char('\n'));
    // A final line end leaves one empty piece behind it.
    if (!doc.lines.isEmpty() && doc.lines.last().isEmpty()) doc.lines.removeLast();
    for (QString& line : doc.lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    return true;
}

QByteArray Serialize(const Document& doc) {
    QByteArray out;
    if (doc.bom) out += kBom;
    for (const QString& line : doc.lines) {
        out += line.toUtf8();
        out += "\r\n";
    }
    return out;
}

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString TrimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s.at(b))) ++b;
    while (e > b && IsBlank(s.at(e - 1))) --e;
    return s.mid(b, e - b);
}

// The section name of a header line, or a null string when the line is no header.
QString SectionOf(const QString& line) {
    const QString t = TrimBlanks(line);
    if (!t.startsWith(QLatin1Char('['))) return QString();
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0) close = t.size();
    QString name = TrimBlanks(t.mid(1, close - 1));
    if (name.isNull()) name = QLatin1String("");
    return name;
}

// Splits a key line; false for comments, headers and lines without "=".
bool SplitKey(const QString& line, QString& key, QString& value) {
    const QString t = TrimBlanks(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('['))) return false;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return false;
    key = TrimBlanks(line.left(eq));
    value = line.mid(eq + 1);
    return true;
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Line range [first, end) of the section's body; first = -1 when the section is missing.
void FindSection(const Document& doc, const QString& section, qsizetype& first, qsizetype& end) {
    first = -1;
    end = -1;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const QString name = SectionOf(doc.lines.at(i));
        if (name.isNull()) continue;
        if (first >= 0) {
            end = i;
            return;
        }
        if (SameName(name, TrimBlanks(section))) first = i + 1;
    }
    if (first >= 0) end = doc.lines.size();
}

// Index of the key's line inside the section, or -1.
qsizetype FindKey(const Document& doc, qsizetype first, qsizetype end, const QString& key, QString* value,
                  QString* storedKey = nullptr) {
    for (qsizetype i = first; i < end; ++i) {
        QString k, v;
        if (!SplitKey(doc.lines.at(i), k, v)) continue;
        if (SameName(k, TrimBlanks(key))) {
            if (value) *value = v;
            if (storedKey) *storedKey = k;
            return i;
        }
    }
    return -1;
}

bool Lookup(const QString& file, const QString& section, const QString& key, QString& value) {
    Document doc;
    if (!Load(file, doc)) return false;
    qsizetype first, end;
    FindSection(doc, section, first, end);
    if (first < 0) return false;
    return FindKey(doc, first, end, key, &value) >= 0;
}

QString OneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString Cut(const QString& text, int bufferSize) {
    if (bufferSize <= 0) return text;
    return text.left(bufferSize - 1);
}

}  // namespace

QString Read(const QString& file, const QString& section, const QString& key, const QString& def, int bufferSize) {
    QString raw;
    if (!Lookup(file, section, key, raw)) return Cut(TrimBlanks(def), bufferSize);
    QString v = TrimBlanks(raw);
    if (v.size() >= 2) {
        const QChar q = v.front();
        if ((q == QLatin1Char('"') || q == QLatin1Char('\'')) && v.back() == q) v = v.mid(1, v.size() - 2);
    }
    return Cut(v, bufferSize);
}

QString ReadExact(const QString& file, const QString& section, const QString& key, const QString& def) {
    QString raw;
    if (!Lookup(file, section, key, raw)) return def;
    return raw;
}

bool HasKey(const QString& file, const QString& section, const QString& key) {
    QString raw;
    return Lookup(file, section, key, raw);
}

bool Write(const QString& file, const QString& section, const QString& key, const QString& value) {
    Document doc;
    if (!Load(file, doc)) return false;
    const QString cleanSection = OneLine(TrimBlanks(section));
    const QString cleanKey = OneLine(TrimBlanks(key));
    const QString cleanValue = OneLine(value);

    qsizetype first, end;
    FindSection(doc, cleanSection, first, end);
    if (first < 0) {
        doc.lines << QStringLiteral("[%1]").arg(cleanSection) << cleanKey + QLatin1Char('=') + cleanValue;
    } else {
        QString storedKey;
        const qsizetype at = FindKey(doc, first, end, cleanKey, nullptr, &storedKey);
        if (at >= 0) {
            doc.lines[at] = storedKey + QLatin1Char('=') + cleanValue;
        } else {
            // New keys go after the section's last non-blank line.
            qsizetype insertAt = end;
            while (insertAt > first && TrimBlanks(doc.lines.at(insertAt - 1)).isEmpty()) --insertAt;
            doc.lines.insert(insertAt, cleanKey + QLatin1Char('=') + cleanValue);
        }
    }
    const QByteArray after = Serialize(doc);
    // Unchanged bytes leave the file alone (a file in LF style is rewritten in CRLF).
    if (QFileInfo::exists(file) && after == doc.raw) return true;
    return fs::ReplaceFileWithData(file, after);
}

QStringList Keys(const QString& file, const QString& section) {
    QStringList keys;
    Document doc;
    if (!Load(file, doc)) return keys;
    qsizetype first, end;
    FindSection(doc, section, first, end);
    if (first < 0) return keys;
    for (qsizetype i = first; i < end; ++i) {
        QString k, v;
        if (SplitKey(doc.lines.at(i), k, v)) keys << k;
    }
    return keys;
}

QStringList Sections(const QString& file) {
    QStringList sections;
    Document doc;
    if (!Load(file, doc)) return sections;
    for (const QString& line : doc.lines) {
        const QString name = SectionOf(line);
        if (!name.isNull()) sections << name;
    }
    return sections;
}

}  // namespace ini
