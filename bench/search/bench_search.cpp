// The search over a library of 100,000 tracks on a shown (offscreen) main window, with names
// as a real library has them (words of varied lengths, many names sharing their first
// letters, some titles on several albums):
// - a level-1 result click (the walk over every row that fills level 2, the row selection and
//   the refill of level 2), beside the floor of one pass reading the Artist, Album and Title of
//   every row, every character of each (the rows' texts lie apart in memory, so touching them
//   is most of the cost);
// - one keystroke in the level-1 text box (the prefix search over the title list, the match
//   list, the refill of the result list and the layout of its rows), beside the floor of the same result: one pass over
//   the title list comparing each name's first characters with the typed text, case folded,
//   and filling the matches.
// The counter "ratio" is the step's time / its floor's time.

#include "app/window/base.h"
#include "app/library/store/records.h"
#include "app/search/searches.h"
#include "bench/support/bench_support.h"
#include "bench/support/bench_window.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kTracks = 100000;
Base* gWindow = nullptr;

// Words of song, album and band names, the most common first: a name takes words with the
// frequency of their rank (Zipf), so that names share their first letters as real ones do.
const char* const kWords[] = {
    "The", "Love", "I", "You", "Me", "My", "A", "Night", "Heart", "Time", "Baby", "Blue", "Girl", "Dream", "Home",
    "Life", "Don't", "World", "Song", "Day", "Light", "Fire", "Road", "Rain", "Sun", "Man", "Way", "Dance", "Down",
    "Stay", "Away", "Tonight", "Forever", "Never", "Little", "Gone", "Summer", "Run", "Rock", "Moon", "Star",
    "River", "Wild", "Sweet", "Dark", "Free", "Good", "Lonely", "Crazy", "Angel", "Blues", "Hold", "Kiss", "Street",
    "City", "Morning", "Lady", "Yesterday", "Goodbye", "Shadow", "Broken", "Memories", "Paradise", "Midnight",
    "Someday", "Everything", "Nothing", "Believe", "Remember", "Together", "Tomorrow", "California", "Highway",
    "Thunder", "Silence", "Sunshine", "Lullaby", "Revolution", "Heaven", "Stranger", "Ocean", "Window", "Mountain",
    "Whisper", "Golden", "Electric", "Satellite", "Butterfly", "Hurricane", "Diamond", "Velvet", "Echo", "Winter",
    "Spring", "Autumn", "Mirror", "Ghost", "Secret", "Promise", "Tears", "Smile", "Falling", "Rising", "Waiting",
    "Walking", "Talking", "Dancing", "Burning", "Flying", "Running", "Crying", "Sleeping", "Shine", "Storm",
    "Wonderful", "Beautiful", "Strange", "Lost", "Last", "First", "Only", "Other", "Side", "Train", "Station",
    "Telephone", "Radio", "Television", "Superstar", "Honey", "Sugar", "Candy", "Cherry", "Rose", "Violet", "Silver",
    "Gold", "Neon", "Cold", "Hot", "Sky", "Rainbow", "Horizon", "Kingdom", "Empire", "Island", "Desert", "Garden",
    "Bridge", "Tower", "Castle", "Freedom", "Emotion", "Devotion", "Temptation", "Imagination", "Celebration",
    "Everybody", "Somebody", "Nobody", "Friends", "Brother", "Sister", "Mother", "Father", "Children", "Wind",
    "Water", "Stone", "Glass", "Paper", "Machine", "Engine", "Rocket", "Planet", "Universe", "Galaxy", "Orbit",
    "Zero", "One", "Two", "Three", "Seven", "Hundred", "Thousand", "Million", "Again", "Alone", "Alive", "Awake",
    "Young", "Old", "New", "Slow", "Fast", "High", "Low", "Deep", "Far", "Near", "Inside", "Outside", "Under",
    "Over", "Between", "Beyond", "Without", "Within", "Around", "Back", "Up", "Out", "In", "On", "Of", "To", "And",
    "For", "With", "Her", "Him", "Us", "Them", "Boy", "Queen", "King", "Prince", "Soldier", "Sailor",
    "Cowboy", "Gypsy", "Rebel", "Hero", "Fool", "Lover", "Dreamer", "Poet", "Jealous", "Hungry", "Restless",
    "Endless", "Hopeless", "Reckless", "Dangerous", "Mysterious", "Serenade", "Symphony", "Rhapsody", "Ballad",
    "Anthem", "Overture", "Requiem", "Nocturne", "Boogie", "Shuffle", "Groove", "Funk", "Soul", "Disco", "Jive",
};
constexpr int kWordCount = int(sizeof kWords / sizeof *kWords);
const char* const kFirstNames[] = {"John", "Mary", "David", "Sarah", "Michael", "Anna", "Robert", "Linda", "James",
                                   "Emma", "Peter", "Laura", "Thomas", "Julia", "Daniel", "Sophie", "Marc", "Nina",
                                   "Paul", "Eva", "Steve", "Kate", "Tom", "Lisa", "Bob", "Alice", "Frank", "Maria"};
const char* const kLastNames[] = {"Smith", "Johnson", "Brown", "Miller", "Davis", "Wilson", "Moore", "Taylor",
                                  "Anderson", "Thomas", "Jackson", "White", "Harris", "Martin", "Garcia", "Young",
                                  "King", "Wright", "Scott", "Green", "Baker", "Adams", "Nelson", "Hill", "Campbell",
                                  "Mitchell", "Roberts", "Carter", "Phillips", "Evans", "Turner", "Parker"};
const char* const kSuffixes[] = {" (Live)", " (Remastered)", " (Radio Edit)", " (Acoustic)", " (Extended Mix)",
                                 " (Demo)", " - Part 2", " (Reprise)"};

// Names drawn from a fixed seed: the same library on every run.
class NameMaker {
public:
    QString Word() {
        // Rank r is drawn with a weight of 1 / (r + 1).
        const double u = unit_(rng_);
        const int r = static_cast<int>(std::exp(u * std::log(kWordCount + 1.0))) - 1;
        return QString::fromUtf8(kWords[std::clamp(r, 0, kWordCount - 1)]);
    }
    QString Words(int lo, int hi) {
        const int n = lo + static_cast<int>(rng_() % unsigned(hi - lo + 1));
        QStringList words;
        for (int k = 0; k < n; ++k) words << Word();
        return words.join(QLatin1Char(' '));
    }
    QString Title() {
        QString title = Words(1, 5);
        if (rng_() % 10 == 0) title += QString::fromUtf8(kSuffixes[rng_() % (sizeof kSuffixes / sizeof *kSuffixes)]);
        return title;
    }
    QString Album() {
        switch (rng_() % 10) {
            case 0: return QStringLiteral("Greatest Hits");
            case 1: return QStringLiteral("Live at the ") + Word();
            case 2: return Words(1, 2) + QStringLiteral(" Vol. ") + QString::number(1 + rng_() % 4);
            default: return Words(1, 4);
        }
    }
    QString Artist() {
        switch (rng_() % 10) {
            case 0:
            case 1:
            case 2: return QStringLiteral("The ") + Words(1, 2) + QStringLiteral("s");
            case 3:
            case 4:
            case 5:
            case 6:
                return QString::fromUtf8(kFirstNames[rng_() % (sizeof kFirstNames / sizeof *kFirstNames)]) +
                       QLatin1Char(' ') + QString::fromUtf8(kLastNames[rng_() % (sizeof kLastNames / sizeof *kLastNames)]);
            default: return Words(1, 3);
        }
    }
    // A title heard before (a cover or a live version) one time in twenty.
    QString TrackTitle(const QStringList& earlier) {
        if (!earlier.isEmpty() && rng_() % 20 == 0) return earlier.at(rng_() % earlier.size());
        return Title();
    }

private:
    std::mt19937 rng_{20240517u};
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

// The artist of the two level-1 clicks and the number of its distinct titles.
QString gClickArtist[2];
int gClickArtistTitles[2] = {0, 0};

// Twelve tracks to an album, four albums to an artist (about 8,300 albums and 2,100 artists).
// The level-1 name lists are filled as the library load fills them.
void FillLibrary(Base& w) {
    listview::ListView* list = w.MP3_List;
    NameMaker names;
    QString artist, album;
    QStringList titles;
    for (int i = 1; i <= kTracks; ++i) {
        if ((i - 1) % 48 == 0) artist = names.Artist();
        if ((i - 1) % 12 == 0) album = names.Album();
        const QString title = names.TrackTitle(titles);
        titles << title;
        QStringList fields = {artist, album, QString::number((i - 1) % 12 + 1), title,
                              QStringLiteral("03:20"), QStringLiteral("1999"), QStringLiteral("Rock"), QStringLiteral("No"),
                              QStringLiteral("/nowhere/%1/%2").arg(artist, album),
                              QStringLiteral("%1.mp3").arg(i), TrackIdText(i), QStringLiteral("2023-05-17 12:34:56"),
                              QStringLiteral("3000000")};
        list->AddRow(fields);
        AddUniqueArtist(fields[0]);
        AddUniqueAlbum(fields[1]);
        AddUniqueTitle(fields[3]);
    }
    // The clicks choose two artists from the middle of the list; level 2 then holds their titles.
    for (int k = 0; k < 2; ++k) {
        gClickArtist[k] = ArtistList.Item(ArtistList.Count() / 2 + k);
        QSet<QString> distinct;
        const listview::ListModel* rows = list->Model();
        for (int r = 0; r < rows->Count(); ++r)
            if (rows->Cell(r, FieldArtist).compare(gClickArtist[k], Qt::CaseInsensitive) == 0)
                distinct.insert(rows->Cell(r, FieldTitle).toString().toLower());
        gClickArtistTitles[k] = distinct.size();
    }
}

// One pass reading the three searched fields of every row: every character of each.
double ReadThreeFieldsSeconds() {
    QElapsedTimer t;
    t.start();
    const listview::ListModel* rows = gWindow->MP3_List->Model();
    quint32 sum = 0;
    for (int r = 0; r < rows->Count(); ++r)
        for (const int column : {int(FieldArtist), int(FieldAlbum), int(FieldTitle)})
            for (const QChar c : rows->Cell(r, column)) sum += c.unicode();
    benchmark::DoNotOptimize(sum);
    return t.nsecsElapsed() / 1e9;
}

// The keystroke's own work: one pass over the title list comparing each name's first
// characters with the typed text (A-Z folded to a-z), and the matches filled into a list.
double PrefixPassSeconds(const QString& typed, qsizetype* count = nullptr) {
    const QString q = typed.toLower();
    QElapsedTimer t;
    t.start();
    QStringList matches;
    for (const QString& name : TitleList.Items()) {
        if (name.size() < q.size()) continue;
        const QChar* c = name.constData();
        qsizetype i = 0;
        for (; i < q.size(); ++i) {
            char16_t u = c[i].unicode();
            if (u >= u'A' && u <= u'Z') u += 32;
            if (u != q.at(i).unicode()) break;
        }
        if (i == q.size()) matches.append(name);
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    if (count) *count = matches.size();
    benchmark::DoNotOptimize(matches);
    return seconds;
}

void BM_ReadThreeFields(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(ReadThreeFieldsSeconds());
}

// Runs `step` (which returns its own time) per iteration, and the floor `floorOf(n)` of the
// same iteration once after it, under the same conditions; reports the ratio of the totals.
template <typename Step, typename Floor>
void RunBesideFloor(benchmark::State& state, Step step, Floor floorOf) {
    double total = 0, floorTotal = 0;
    int n = 0;
    for (auto _ : state) {
        const double s = step(n);
        state.SetIterationTime(s);
        total += s;
        state.PauseTiming();
        floorTotal += floorOf(n);
        state.ResumeTiming();
        ++n;
    }
    state.counters["ratio"] = n > 0 && floorTotal > 0 ? total / floorTotal : 0;
    state.counters["floor_ms"] = n > 0 ? floorTotal / n * 1e3 : 0;
}

void BM_Level1ResultClick(benchmark::State& state) {
    Base& w = *gWindow;
    w.TextSearch->setText(QString());
    w.OptionSearchOn[0]->click();  // Artist
    SearchLevel1();                // every artist listed
    RunBesideFloor(
        state,
        [&](int n) {
            const int row = w.ListSearchResult->findItems(gClickArtist[n % 2], Qt::MatchExactly).value(0, -1);
            QElapsedTimer t;
            t.start();
            w.ListSearchResult->setCurrentRow(row);  // a change of the selected entry: the click
            return t.nsecsElapsed() / 1e9;
        },
        [](int) { return ReadThreeFieldsSeconds(); });
    const int last = (int(state.iterations()) - 1) % 2;
    if (CurrentSearchLevel != 1 || Level2TitleList.Count() != gClickArtistTitles[last])
        state.SkipWithError("level 2 was not filled");
    state.counters["level2_titles"] = Level2TitleList.Count();
}

// Typing a word into the title search, one letter at a time, then starting again: each
// keystroke's prefix pass and matches beside the same text's floor.
void BM_Level1Keystroke(benchmark::State& state) {
    Base& w = *gWindow;
    w.TextSearch->setText(QString());
    w.OptionSearchOn[2]->click();  // Title
    const QStringList typed = {QStringLiteral("s"), QStringLiteral("st"), QStringLiteral("sta"), QStringLiteral("star"),
                               QStringLiteral("l"), QStringLiteral("lo"), QStringLiteral("lov"), QStringLiteral("love")};
    qsizetype matches = 0, expected = 0;
    RunBesideFloor(
        state,
        [&](int n) {
            QElapsedTimer t;
            t.start();
            w.TextSearch->setText(typed[n % typed.size()]);
            w.ListSearchResult->doItemsLayout();  // the list's rows laid out, as before it is painted
            const double seconds = t.nsecsElapsed() / 1e9;
            matches += w.ListSearchResult->count();
            return seconds;
        },
        [&](int n) {
            qsizetype count = 0;
            const double seconds = PrefixPassSeconds(typed[n % typed.size()], &count);
            expected += count;
            return seconds;
        });
    if (matches != expected) state.SkipWithError("the result list differs from the floor's matches");
    state.counters["matches"] = double(matches) / std::max<double>(1, double(state.iterations()));
    state.counters["titles"] = TitleList.Count();
}

BENCHMARK(BM_ReadThreeFields)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Level1ResultClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Level1Keystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(80);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::BenchStart start(argc, argv, QStringLiteral("OrvoTunarium"));
    if (!start.ok()) return 1;
    // The generated rows name files that are not on disk: the row shown after a click meets
    // a "File not found" box, which the script answers.
    ui::script::Enable();
    auto window = benchsupport::ShowMainWindow();
    gWindow = window.get();
    ResetSearch();
    FillLibrary(*window);
    window->mnu_Extra_Search_Click();

    benchsupport::RunBenchmarks(argc, argv);
    gWindow = nullptr;
    return 0;
}
