// The table that compares plain printable ASCII texts as the collator does, without asking it.

#include "platform/listview/listview_internal.h"

#include <QCollator>
#include <QMutex>
#include <QMutexLocker>
#include <map>
#include <memory>
#include <vector>

namespace listview {

using namespace detail;

AsciiOrder::AsciiOrder(const QCollator& collator) {
    std::vector<char16_t> chars;
    for (char16_t c = kFirst; c <= kLast; ++c) chars.push_back(c);
    auto cmp = [&](QStringView a, QStringView b) { return collator.compare(a, b); };
    // Every character must weigh something: one the collator passes over cannot be ranked.
    for (const char16_t c : chars)
        if (cmp(QStringView(&c, 1), QStringView()) <= 0) return;
    std::stable_sort(chars.begin(), chars.end(),
                     [&](char16_t a, char16_t b) { return cmp(QStringView(&a, 1), QStringView(&b, 1)) < 0; });
    int rank = 0;
    for (size_t k = 0; k < chars.size(); ++k) {
        if (k == 0 || cmp(QStringView(&chars[k - 1], 1), QStringView(&chars[k], 1)) != 0) ++rank;
        rank_[chars[k]] = static_cast<quint8>(rank);
    }
    // All two-character texts in the table's order: the collator must put each neighbour
    // pair in the same order (and call them equal exactly where the table does).
    char16_t prev[2] = {0, 0};
    bool first = true;
    for (const char16_t x : chars) {
        for (const char16_t y : chars) {
            const char16_t text[2] = {x, y};
            if (!first) {
                const int expected = rank_[prev[0]] != rank_[x] ? (rank_[prev[0]] < rank_[x] ? -1 : 1)
                                                                  : (rank_[prev[1]] < rank_[y] ? -1 : (rank_[prev[1]] > rank_[y] ? 1 : 0));
                const int got = cmp(QStringView(prev, 2), QStringView(text, 2));
                if ((got < 0 ? -1 : (got > 0 ? 1 : 0)) != expected) {
                    rank_.fill(0);
                    return;
                }
            }
            prev[0] = x;
            prev[1] = y;
            first = false;
        }
    }
    valid_ = true;
}

const AsciiOrder* AsciiOrder::For(const QCollator& collator) {
    static QMutex mutex;
    // One table per collator setting, made once and owned here: freed when the program ends
    // (after every list), so that nothing of it is left unfreed at exit.
    static std::map<QString, std::unique_ptr<const AsciiOrder>> made;
    const QString settings = collator.locale().bcp47Name() + QLatin1Char('/') +
                             QString::number(int(collator.caseSensitivity())) + QString::number(int(collator.numericMode())) +
                             QString::number(int(collator.ignorePunctuation()));
    QMutexLocker lock(&mutex);
    auto it = made.find(settings);
    if (it == made.end()) {
        std::unique_ptr<const AsciiOrder> order(new AsciiOrder(collator));
        if (!order->valid_) order.reset();
        it = made.emplace(settings, std::move(order)).first;
    }
    return it->second.get();
}

}  // namespace listview
