// The search panel on the main window: its controls as placed (twips, relative to their
// container) and coloured, and the connections of its events to the window's handlers.

#include "app/search/searches.h"
#include "app/window/base.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <functional>

namespace {

// The panel's fonts: MS Sans Serif maps to the metric-compatible DejaVu Sans.
QFont PanelFont(double points) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

void Paint(QWidget* widget, const QColor& background, QPalette::ColorRole role = QPalette::Window) {
    QPalette palette = widget->palette();
    palette.setColor(role, background);
    widget->setPalette(palette);
    if (role == QPalette::Window) {
        // Buttons fill their background from another role unless told to use this one.
        widget->setBackgroundRole(QPalette::Window);
        widget->setAutoFillBackground(true);
    }
}

void PaintText(QWidget* widget, const QColor& text) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, text);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, text);
    widget->setPalette(palette);
}

// The buttons held, or-ed as the mouse handlers receive them.
int ButtonsNumber(Qt::MouseButtons buttons) {
    int held = 0;
    for (const Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (buttons & b) held |= Base::ButtonNumber(b);
    return held;
}

// Passes the panel's mouse, focus and double-click events to the window's handlers, and
// keeps a radio button that the user clicks while it is already selected from running its
// click handling again (only a change of the selection runs it).
class SearchEvents : public QObject {
public:
    explicit SearchEvents(Base* base) : QObject(base), base_(base) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        Base* b = base_;
        const QEvent::Type type = event->type();
        if (watched == b->SearchBox) {
            // Only mouse events are cast: the panel receives every other kind too.
            if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
                return false;
            return SearchBoxEvent(static_cast<QMouseEvent*>(event), type);
        }
        if (type == QEvent::FocusIn) {
            if (watched == b->TextSearch) b->TextSearch_GotFocus();
            else if (watched == b->TextSearch2) b->TextSearch2_GotFocus();
            else if (watched == b->TextSearch3) b->TextSearch3_GotFocus();
        } else if (type == QEvent::MouseButtonDblClick) {
            if (watched == b->ListSearchResult->viewport()) b->ListSearchResult_DblClick();
            else if (watched == b->ListSearchResult2->viewport()) b->ListSearchResult2_DblClick();
            else if (watched == b->ListSearchResult3->viewport()) b->ListSearchResult3_DblClick();
        }
        return false;
    }

    // Whether the click of `button` that follows its press selected it (false when it was
    // selected already); a click sent by code without a press counts as a change.
    bool ClickChangedSelection(QAbstractButton* button) {
        const bool changed = pressed_ != button || !wasChecked_;
        pressed_ = nullptr;
        return changed;
    }
    void Pressed(QAbstractButton* button) {
        pressed_ = button;
        wasChecked_ = button->isChecked();
    }

private:
    bool SearchBoxEvent(QMouseEvent* mouse, QEvent::Type type) {
        Base* b = base_;
        const double tpp = b->TwipsPerPixel();
        const QPointF at = mouse->position();
        const double x = at.x() * tpp, y = at.y() * tpp;
        if (type == QEvent::MouseButtonPress) {
            // Only the panel's own surface starts a drag: the title strip outside the label.
            // Presses that the controls inside leave unhandled reach the panel too.
            const QPoint p = at.toPoint();
            if (p.y() >= b->SubBox->y() || b->Label32->geometry().contains(p)) return false;
            searchDragging_ = true;
            b->SearchBox_MouseDown(Base::ButtonNumber(mouse->button()), Base::ShiftNumber(mouse->modifiers()), x, y);
            return true;
        }
        if (type == QEvent::MouseButtonRelease) {
            if (!searchDragging_) return false;
            if (mouse->buttons() == Qt::NoButton) searchDragging_ = false;
            return true;
        }
        if (!searchDragging_) return false;
        b->SearchBox_MouseMove(ButtonsNumber(mouse->buttons()), Base::ShiftNumber(mouse->modifiers()), x, y);
        return true;
    }

    Base* base_;
    QAbstractButton* pressed_ = nullptr;
    bool wasChecked_ = false;
    bool searchDragging_ = false;
};

// Makes the controls of the panel's search frame, placed in twips, in the panel's colours.
class SearchFrameParts {
public:
    SearchFrameParts(const Base* base, QFrame* frame, const QFont& font) : base_(base), frame_(frame), font_(font) {}

    // Each level's radio buttons lie in a holder of their own, so that selecting one deselects
    // only the others of its level.
    QFrame* Holder(int left, int top) const {
        auto* holder = new QFrame(frame_);
        holder->setGeometry(base_->TwipsRect(left, top, 3255, 255));
        Paint(holder, base_->palette().color(QPalette::Base));
        return holder;
    }
    QRadioButton* Radio(QWidget* parent, const QString& caption, int left, int width) const {
        auto* button = new QRadioButton(caption, parent);
        button->setGeometry(base_->TwipsRect(left, 0, width, 255));
        button->setFont(font_);
        Paint(button, QColor(128, 128, 255));
        PaintText(button, QColor(0, 0, 192));
        return button;
    }
    QLineEdit* Edit(int left, int top) const {
        auto* box = new QLineEdit(frame_);
        box->setGeometry(base_->TwipsRect(left, top, 3255, 285));
        Paint(box, QColor(0, 192, 192), QPalette::Base);
        return box;
    }
    QLabel* Count(int left, int top) const {
        auto* label = new QLabel(QStringLiteral("Match count: 0"), frame_);
        label->setGeometry(base_->TwipsRect(left, top, 3255, 255));
        label->setTextFormat(Qt::PlainText);
        label->setFont(font_);
        Paint(label, QColor(192, 192, 192));
        PaintText(label, QColor(0, 0, 0));
        return label;
    }
    ui::TextListBox* List(int left, int top, int height, const QColor& background) const {
        auto* box = new ui::TextListBox(frame_);
        box->setGeometry(base_->TwipsRect(left, top, 3255, height));
        box->setSelectionMode(QAbstractItemView::SingleSelection);
        box->setUniformItemSizes(true);
        Paint(box, background, QPalette::Base);
        return box;
    }

private:
    const Base* base_;
    QFrame* frame_;
    QFont font_;
};

}  // namespace

void Base::CreateSearchPanel(QWidget* client) {
    const QFont small = PanelFont(8.25);

    // The floating panel, hidden until asked for; its top 360 twips are the title strip.
    SearchBox = new QFrame(client);
    SearchBox->setGeometry(TwipsRect(7440, 120, 7095, 6855));
    SearchBox->setFrameShape(QFrame::Box);
    Paint(SearchBox, QColor(0, 192, 192));
    Label32 = new QLabel(QStringLiteral("Search"), SearchBox);
    Label32->setGeometry(TwipsRect(120, 45, 855, 375));
    Label32->setTextFormat(Qt::PlainText);
    Label32->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label32->setFont(PanelFont(9.75));
    PaintText(Label32, QColor(192, 0, 192));
    SubBox = new QFrame(SearchBox);
    SubBox->setGeometry(TwipsRect(0, 360, 7095, 6460));
    Paint(SubBox, QColor(255, 192, 128));
    Command1 = new QPushButton(QStringLiteral("Close"), SubBox);
    Command1->setGeometry(TwipsRect(5520, 6000, 1455, 375));

    FrameSearch = new QFrame(SubBox);
    FrameSearch->setGeometry(TwipsRect(120, 0, 6855, 5895));
    FrameSearch->setFrameShape(QFrame::Box);
    FrameSearch->setFrameShadow(QFrame::Sunken);
    Paint(FrameSearch, QColor(255, 192, 128));
    PaintText(FrameSearch, QColor(192, 0, 192));
    FrameSearch->setFont(small);

    const SearchFrameParts parts(this, FrameSearch, small);

    // Level 1: the left column.
    Picture1 = parts.Holder(120, 240);
    const char* fields[3] = {"Artist", "Album", "Title"};
    for (int i = 0; i < 3; ++i) OptionSearchOn[i] = parts.Radio(Picture1, QString::fromLatin1(fields[i]), 1080 * i, 1095);
    OptionSearchOn[0]->setChecked(true);
    TextSearch = parts.Edit(120, 480);
    LabelCount = parts.Count(120, 750);
    ListSearchResult = parts.List(120, 990, 3540, QColor(255, 255, 192));

    // Level 2: the right column's top.
    Picture4 = parts.Holder(3480, 240);
    OptionSearchOn2[0] = parts.Radio(Picture4, QStringLiteral("Album"), 0, 1095);
    OptionSearchOn2[1] = parts.Radio(Picture4, QStringLiteral("Title"), 1080, 2175);
    OptionSearchOn2[0]->setChecked(true);
    TextSearch2 = parts.Edit(3480, 480);
    LabelCount2 = parts.Count(3480, 750);
    ListSearchResult2 = parts.List(3480, 990, 1395, QColor(192, 255, 255));

    // Level 3: the right column's bottom.
    Picture6 = parts.Holder(3480, 2400);
    OptionSearchOn3[0] = parts.Radio(Picture6, QStringLiteral("Title"), 0, 3255);
    OptionSearchOn3[0]->setChecked(true);
    TextSearch3 = parts.Edit(3480, 2640);
    LabelCount3 = parts.Count(3480, 2910);
    ListSearchResult3 = parts.List(3480, 3150, 1395, QColor(192, 255, 192));

    for (QWidget* w : std::initializer_list<QWidget*>{OptionSearchOn2[0], OptionSearchOn2[1], TextSearch2,
                                                      ListSearchResult2, LabelCount2, OptionSearchOn3[0],
                                                      TextSearch3, ListSearchResult3, LabelCount3})
        w->setEnabled(false);

    CommandPlay = new QPushButton(QStringLiteral("Play Artist"), FrameSearch);
    CommandPlay->setGeometry(TwipsRect(120, 4680, 6615, 495));
    CommandPlay->setEnabled(false);
    CommandAdd = new QPushButton(QStringLiteral("Add Artist to PlayList"), FrameSearch);
    CommandAdd->setGeometry(TwipsRect(120, 5280, 6615, 495));
    CommandAdd->setEnabled(false);
    SearchBox->hide();
}

void Base::ConnectSearchPanel() {
    auto* events = new SearchEvents(this);
    filters_.Own(events,
                 {SearchBox, TextSearch, TextSearch2, TextSearch3, ListSearchResult->viewport(),
                  ListSearchResult2->viewport(), ListSearchResult3->viewport()});

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(CommandPlay, &QPushButton::clicked, this, [this] { CommandPlay_Click(); });
    connect(CommandAdd, &QPushButton::clicked, this, [this] { CommandAdd_Click(); });

    // A text set by code runs the change handler as typing does (only when it changes).
    connect(TextSearch, &QLineEdit::textChanged, this, [this] { TextSearch_Change(); });
    connect(TextSearch2, &QLineEdit::textChanged, this, [this] { TextSearch2_Change(); });
    connect(TextSearch3, &QLineEdit::textChanged, this, [this] { TextSearch3_Change(); });

    // A result list's click handler follows every change of its selected entry, by mouse or
    // keys; the search procedures fill the lists with their signals blocked, and a list that
    // gets the focus makes an entry current without selecting it.
    // A window being destroyed (no longer the main window) handles nothing.
    connect(ListSearchResult, &ui::TextListBox::itemSelectionChanged, this, [this] {
        if (MainWindow == this) ListSearchResult_Click();
    });
    connect(ListSearchResult2, &ui::TextListBox::itemSelectionChanged, this, [this] {
        if (MainWindow == this) ListSearchResult2_Click();
    });
    connect(ListSearchResult3, &ui::TextListBox::itemSelectionChanged, this, [this] {
        if (MainWindow == this) ListSearchResult3_Click();
    });

    // A radio button's click handler runs when the user's click selects it (not when it was
    // selected already) and when code selects it (SelectSearchOption).
    auto connectOption = [this, events](QRadioButton* button, std::function<void()> handler) {
        // The filter is the connections' context: they end with it.
        connect(button, &QAbstractButton::pressed, events, [events, button] { events->Pressed(button); });
        connect(button, &QAbstractButton::clicked, events, [events, button, handler] {
            if (events->ClickChangedSelection(button)) handler();
        });
    };
    for (int i = 0; i < 3; ++i) connectOption(OptionSearchOn[i], [this, i] { OptionSearchOn_Click(i); });
    for (int i = 0; i < 2; ++i) connectOption(OptionSearchOn2[i], [this, i] { OptionSearchOn2_Click(i); });
}

void Base::SelectSearchOption(QRadioButton* button) {
    if (button->isChecked()) return;
    button->setChecked(true);
    emit button->clicked(true);
}
