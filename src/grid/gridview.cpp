#include "gridview.h"

#include "bellgrid.h"
#include "bellimage.h"
#include "gridlayout.h"
#include "gridlineedit.h"
#include "soundlist.h"
#include "timeadjustpanel.h"
#include "timetable.h"
#include "widgets/songfont.h"
#include "widgets/storedcolor.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>

namespace Korvale {

namespace {

constexpr int WindowWidth = 14115;
constexpr int CanvasWidth = 13035;
constexpr int CanvasInitialTop = -120;
constexpr int ScrollBarLeft = 13020;
constexpr int ScrollBarWidth = 975;
constexpr int ScrollBarHeight = 9550;
constexpr int Weekdays = BellGrid::Weekdays;
// No background has this value: the first refresh always sets the palette.
constexpr quint32 NoBackground = 0xFFFFFFFF;

void setBackground(QWidget *box, quint32 &shown, quint32 colour)
{
    if (shown == colour)
        return;
    shown = colour;
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, storedColor(colour, QApplication::palette()));
    box->setPalette(palette);
}

// Only a real change touches the box: its cursor and selection stay while it is edited.
// A box without the focus shows its text from the start: the narrow sound-name box would
// otherwise show only the last character, and "上课" and "下课" would both read "课".
void setBoxText(QLineEdit *box, const QString &text)
{
    if (box->text() == text)
        return;
    box->setText(text);
    if (!box->hasFocus())
        box->setCursorPosition(0);
}

} // namespace

struct GridView::Slot
{
    int index = 0;
    int row = -1;
    GridLineEdit *hour = nullptr;
    GridLineEdit *colon = nullptr;
    GridLineEdit *minute = nullptr;
    QCheckBox *check = nullptr;
    std::array<QLabel *, Weekdays> bells{};
    std::array<GridLineEdit *, Weekdays> sounds{};
    std::array<GridLineEdit *, Weekdays> periods{};
    quint32 hourBackground = NoBackground;
    quint32 colonBackground = NoBackground;
    quint32 minuteBackground = NoBackground;
    std::array<quint32, Weekdays> soundBackgrounds{};
    std::array<quint32, Weekdays> periodBackgrounds{};

    QList<QWidget *> widgets() const
    {
        QList<QWidget *> all{colon, hour, minute, check};
        for (int w = 0; w < Weekdays; ++w)
            all << bells.at(static_cast<size_t>(w)) << sounds.at(static_cast<size_t>(w))
                << periods.at(static_cast<size_t>(w));
        return all;
    }
    bool contains(const QWidget *widget) const
    {
        return widget && widgets().contains(const_cast<QWidget *>(widget));
    }
};

GridView::GridView(Timetable &timetable, QWidget *parent)
    : QWidget(parent), m_grid(timetable.grid()), m_sounds(timetable.sounds())
{
    setObjectName(QStringLiteral("Picture3"));
    setFixedSize(pxSize(WindowWidth, GridLayout::WindowHeight));

    m_canvas = new QWidget(this);
    m_canvas->setObjectName(QStringLiteral("Picture1"));
    m_canvas->setAutoFillBackground(true);
    QPalette canvasPalette = m_canvas->palette();
    canvasPalette.setColor(QPalette::Window, storedColor(GridColor::SystemWindowBackground, canvasPalette));
    m_canvas->setPalette(canvasPalette);
    m_canvas->setGeometry(pxRect(0, CanvasInitialTop, CanvasWidth, GridLayout::WindowHeight));
    m_canvas->installEventFilter(this);

    for (int i = 0; i < SlotCount; ++i) {
        m_slots[static_cast<size_t>(i)] = std::make_unique<Slot>();
        m_slots[static_cast<size_t>(i)]->index = i;
    }
    m_panel = new TimeAdjustPanel(m_grid, m_canvas);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("VScroll1"));
    m_scrollBar->setGeometry(pxRect(ScrollBarLeft, 0, ScrollBarWidth, ScrollBarHeight));
    m_scrollBar->setRange(1, 1);
    m_scrollBar->setValue(1);
    // One row a step, for the arrows, the keys and a click on the track alike.
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(1);
    // A scroll bar takes no focus by default; this one must, for the keys and the wheel.
    m_scrollBar->setFocusPolicy(Qt::StrongFocus);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &GridView::onScrollValueChanged);

    connect(&m_grid, &BellGrid::rowsChanged, this, &GridView::onRowsChanged);
    connect(&m_grid, &BellGrid::rowCountChanged, this, &GridView::onRowCountChanged);
    if (!m_grid.isEmpty())
        applyScrollRange();
}

GridView::~GridView() = default;

// The row numbers' font: the cells' face, as large as lets the widest number, four
// digits up to 4681, stand whole beside the check mark. Chosen once, for every row.
QFont GridView::rowNumberFont() const
{
    QCheckBox probe;
    probe.setFont(songFont(9));
    probe.setGeometry(pxRect(GridLayout::checkLeft, 0, GridLayout::checkWidth, GridLayout::checkHeight));
    QStyleOptionButton option;
    option.initFrom(&probe);
    option.text = QString::number(BellGrid::MaxRows);
    const int room = probe.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &probe).width();
    QFont font = probe.font();
    for (int size = font.pixelSize(); size > 6; --size) {
        font.setPixelSize(size);
        const QFontMetricsF metrics(font);
        qreal widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
        if (4 * widest <= room)
            break;
    }
    return font;
}

void GridView::makeSlot(Slot &slot)
{
    // What only the rows' widgets use is made with the first of them.
    if (m_bell.isNull()) {
        m_rowNumberFont = rowNumberFont();
        m_bell = QPixmap::fromImage(bellImage().scaled(pxSize(GridLayout::bellWidth, GridLayout::bellHeight),
                                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    createSlot(slot);
    placeInFocusChain(slot);
    m_panel->raise();
}

// Tab moves through the slots in their order, then on to the time panel and the scroll bar,
// as if every slot had been made with the grid: a slot's boxes follow the last box of the
// slot before it, or the canvas, which lies just before the panel in the window's chain.
void GridView::placeInFocusChain(const Slot &slot)
{
    QWidget *before = m_canvas;
    for (int i = slot.index - 1; i >= 0 && before == m_canvas; --i) {
        if (const Slot &made = *m_slots[static_cast<size_t>(i)]; made.periods.back())
            before = made.periods.back();
    }
    QList<QWidget *> order{slot.colon, slot.hour, slot.minute, slot.check};
    for (size_t w = 0; w < static_cast<size_t>(Weekdays); ++w)
        order << slot.sounds.at(w) << slot.periods.at(w);
    // The chain is ordered only between widgets that take the focus: the canvas does so
    // for these moves alone.
    m_canvas->setFocusPolicy(Qt::TabFocus);
    for (QWidget *widget : order) {
        setTabOrder(before, widget);
        before = widget;
    }
    m_canvas->setFocusPolicy(Qt::NoFocus);
}

void GridView::createSlot(Slot &slot)
{
    const int index = slot.index;
    const QFont timeFont = songFont(12, true);
    const QFont cellFont = songFont(9);

    // The colon box lies behind the hour and minute boxes: created first, it stays below.
    slot.colon = new GridLineEdit(GridLineEdit::KeyFilter::None, m_canvas);
    slot.hour = new GridLineEdit(GridLineEdit::KeyFilter::Digits, m_canvas);
    slot.minute = new GridLineEdit(GridLineEdit::KeyFilter::Digits, m_canvas);
    for (GridLineEdit *box : {slot.colon, slot.hour, slot.minute})
        box->setFont(timeFont);
    slot.hour->setMaxLength(2);
    slot.minute->setMaxLength(2);
    // Of "00:" only the colon shows, in the gap between the hour and the minute box.
    const QFontMetricsF metrics(timeFont);
    const double gapCentre =
        (px(GridLayout::hourLeft + GridLayout::hourWidth) + px(GridLayout::minuteLeft)) / 2.0 -
        px(GridLayout::colonLeft);
    const int colonWidth = px(GridLayout::colonLeft + GridLayout::colonWidth) - px(GridLayout::colonLeft);
    // QLineEdit keeps 2 pixels and the cursor's width inside its right edge.
    const int rightMargin = static_cast<int>(
        std::lround(colonWidth - 3 - gapCentre - metrics.horizontalAdvance(QLatin1Char(':')) / 2.0));
    slot.colon->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    slot.colon->setTextMargins(0, 0, std::max(0, rightMargin), 0);

    slot.check = new QCheckBox(m_canvas);
    slot.check->setFont(m_rowNumberFont);

    for (size_t w = 0; w < static_cast<size_t>(Weekdays); ++w) {
        auto *bell = new QLabel(m_canvas);
        bell->setPixmap(m_bell);
        slot.bells[w] = bell;
        // The boxes lie on the picture.
        auto *sound = new GridLineEdit(GridLineEdit::KeyFilter::Swallow, m_canvas);
        sound->setToolTip(QStringLiteral("输入铃声类型，空格键切换。"));
        sound->setPreviewable(true);
        connect(sound, &GridLineEdit::previewRequested, this, &GridView::previewRequested);
        slot.sounds[w] = sound;
        auto *period = new GridLineEdit(GridLineEdit::KeyFilter::None, m_canvas);
        period->setToolTip(QStringLiteral("输入铃声节次，如“第一节”。"));
        slot.periods[w] = period;
        for (GridLineEdit *box : {sound, period}) {
            GridLineEdit::limitText(*box);
            box->setFont(cellFont);
            QPalette palette = box->palette();
            palette.setColor(QPalette::Text, Qt::black);
            box->setPalette(palette);
        }
        slot.soundBackgrounds[w] = NoBackground;
        slot.periodBackgrounds[w] = NoBackground;
    }
    for (QWidget *widget : slot.widgets())
        widget->hide();

    auto rowOf = [this, index] { return m_slots[static_cast<size_t>(index)]->row; };
    connect(slot.hour, &QLineEdit::textEdited, this, [this, rowOf](const QString &text) {
        if (const int r = rowOf(); r >= 0)
            m_grid.setHourText(r, text);
    });
    connect(slot.minute, &QLineEdit::textEdited, this, [this, rowOf](const QString &text) {
        if (const int r = rowOf(); r >= 0)
            m_grid.setMinuteText(r, text);
    });
    connect(slot.colon, &QLineEdit::textEdited, this, [this, rowOf](const QString &text) {
        if (const int r = rowOf(); r >= 0)
            m_grid.setColonText(r, text);
    });
    for (GridLineEdit *box : {slot.hour, slot.colon, slot.minute}) {
        connect(box, &GridLineEdit::focusEntered, this, [this, index] { onTimeBoxFocused(index); });
        connect(box, &GridLineEdit::doubleClicked, m_canvas, [this] { m_panel->toggleVisible(); });
    }
    for (GridLineEdit *box : {slot.hour, slot.minute}) {
        connect(box, &GridLineEdit::focusLeft, this, [this, index, box] { onTimeBoxLeft(index, box); });
    }
    connect(slot.check, &QCheckBox::clicked, this, [this, rowOf](bool checked) {
        if (const int r = rowOf(); r >= 0)
            m_grid.setRowChecked(r, checked);
    });

    for (int w = 0; w < Weekdays; ++w) {
        auto cellOf = [rowOf, w] {
            const int r = rowOf();
            return r < 0 ? -1 : Weekdays * r + w;
        };
        GridLineEdit *sound = slot.sounds.at(static_cast<size_t>(w));
        GridLineEdit *period = slot.periods.at(static_cast<size_t>(w));
        connect(sound, &QLineEdit::textEdited, this, [this, cellOf](const QString &text) {
            if (const int k = cellOf(); k >= 0)
                m_grid.setSoundText(k, text, BellGrid::Source::Operator);
        });
        connect(sound, &GridLineEdit::spacePressed, this, [this, cellOf] {
            const int k = cellOf();
            if (k < 0 || m_sounds.count() <= 0)
                return;
            const QString name = m_sounds.next();
            // Writing the text a box already holds is no edit, and so spreads nothing.
            if (m_grid.cell(k).sound != name)
                m_grid.setSoundText(k, name, BellGrid::Source::Operator);
        });
        connect(period, &QLineEdit::textEdited, this, [this, cellOf](const QString &text) {
            if (const int k = cellOf(); k >= 0)
                m_grid.setPeriodText(k, text, BellGrid::Source::Operator);
        });
    }
}

int GridView::topRow() const
{
    return m_scrollBar->value() - 1;
}

GridView::Slot *GridView::slotOfRow(int r) const
{
    if (r < 0)
        return nullptr;
    Slot *slot = m_slots[static_cast<size_t>(r % SlotCount)].get();
    return slot->row == r ? slot : nullptr;
}

QLineEdit *GridView::hourBox(int r) const
{
    const Slot *slot = slotOfRow(r);
    return slot ? slot->hour : nullptr;
}

QLineEdit *GridView::colonBox(int r) const
{
    const Slot *slot = slotOfRow(r);
    return slot ? slot->colon : nullptr;
}

QLineEdit *GridView::minuteBox(int r) const
{
    const Slot *slot = slotOfRow(r);
    return slot ? slot->minute : nullptr;
}

QCheckBox *GridView::rowCheckBox(int r) const
{
    const Slot *slot = slotOfRow(r);
    return slot ? slot->check : nullptr;
}

QLabel *GridView::bellPicture(int k) const
{
    const Slot *slot = k < 0 ? nullptr : slotOfRow(k / Weekdays);
    return slot ? slot->bells.at(static_cast<size_t>(k % Weekdays)) : nullptr;
}

QLineEdit *GridView::soundBox(int k) const
{
    const Slot *slot = k < 0 ? nullptr : slotOfRow(k / Weekdays);
    return slot ? slot->sounds.at(static_cast<size_t>(k % Weekdays)) : nullptr;
}

QLineEdit *GridView::periodBox(int k) const
{
    const Slot *slot = k < 0 ? nullptr : slotOfRow(k / Weekdays);
    return slot ? slot->periods.at(static_cast<size_t>(k % Weekdays)) : nullptr;
}

void GridView::finishEditing()
{
    const QWidget *focus = window()->focusWidget();
    for (const auto &slot : m_slots) {
        if (slot->row < 0)
            continue;
        if (focus == slot->hour)
            m_grid.padHour(slot->row);
        else if (focus == slot->minute)
            m_grid.padMinute(slot->row);
    }
}

void GridView::setShakeOffset(int cell, int offsetTwips)
{
    if (cell < 0 || cell >= m_grid.cellCount())
        return;
    if (offsetTwips == 0)
        m_shakeOffsets.remove(cell);
    else
        m_shakeOffsets.insert(cell, offsetTwips);
    if (Slot *slot = slotOfRow(cell / Weekdays))
        placeCell(*slot, cell % Weekdays);
}

bool GridView::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the canvas itself, not on a box or picture lying on it, gives the
    // scroll bar the focus; a click that a child left unhandled arrives here too.
    if (watched == m_canvas && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_canvas->childAt(mouse->position().toPoint()))
            m_scrollBar->setFocus(Qt::MouseFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}

void GridView::onRowsChanged(int first, int last)
{
    for (const auto &slot : m_slots) {
        if (slot->row >= first && slot->row <= last)
            showContent(*slot);
    }
}

void GridView::onRowCountChanged()
{
    const int cells = m_grid.cellCount();
    for (auto it = m_shakeOffsets.begin(); it != m_shakeOffsets.end();) {
        if (it.key() >= cells)
            it = m_shakeOffsets.erase(it);
        else
            ++it;
    }
    applyScrollRange();
}

void GridView::applyScrollRange()
{
    const GridLayout::ScrollRange range = GridLayout::scrollRange(m_grid.rowCount());
    // The steps below would each move the canvas; it is placed once, at the end.
    m_applyingRange = true;
    m_scrollBar->setMaximum(range.maximum);
    m_scrollBar->setMinimum(range.minimum);
    m_scrollBar->setValue(range.value);
    m_applyingRange = false;
    const int value = m_scrollBar->value();
    m_canvas->setGeometry(
        pxRect(0, GridLayout::canvasTop(value), CanvasWidth, GridLayout::canvasHeight(value)));
    bindVisibleRows();
}

void GridView::onScrollValueChanged(int value)
{
    if (m_applyingRange)
        return;
    // Scrolling moves the canvas; its height stays as the range rule left it.
    m_canvas->move(0, px(GridLayout::canvasTop(value)));
    bindVisibleRows();
}

void GridView::bindVisibleRows()
{
    const int rows = m_grid.rowCount();
    const int first = std::max(0, topRow());
    const int last = std::min(first + SlotCount, rows) - 1;
    for (int i = 0; i < SlotCount; ++i) {
        int r = first + (i - first % SlotCount + SlotCount) % SlotCount;
        if (r > last)
            r = -1;
        Slot &slot = *m_slots[static_cast<size_t>(i)];
        if (slot.row != r)
            bindSlot(slot, r);
    }
}

void GridView::finishSlot(Slot &slot)
{
    // The slot's row leaves the screen: the box being edited ends its edit as it would
    // on leaving it, and the focus goes where the wheel and the keys still scroll.
    QWidget *focus = window()->focusWidget();
    if (!slot.contains(focus))
        return;
    if (focus == slot.hour)
        m_grid.padHour(slot.row);
    else if (focus == slot.minute)
        m_grid.padMinute(slot.row);
    m_scrollBar->setFocus(Qt::OtherFocusReason);
}

void GridView::bindSlot(Slot &slot, int r)
{
    if (slot.row >= 0)
        finishSlot(slot);
    slot.row = r;
    if (!slot.hour) {
        if (r < 0)
            return;
        makeSlot(slot);
    }
    const QList<QWidget *> widgets = slot.widgets();
    if (r < 0) {
        for (QWidget *widget : widgets)
            widget->hide();
        return;
    }
    const int top = GridLayout::timeTop(r);
    slot.hour->setGeometry(pxRect(GridLayout::hourLeft, top, GridLayout::hourWidth, GridLayout::timeHeight));
    slot.colon->setGeometry(
        pxRect(GridLayout::colonLeft, top, GridLayout::colonWidth, GridLayout::timeHeight));
    slot.minute->setGeometry(
        pxRect(GridLayout::minuteLeft, top, GridLayout::minuteWidth, GridLayout::timeHeight));
    slot.check->setGeometry(pxRect(GridLayout::checkLeft, GridLayout::checkTop(r), GridLayout::checkWidth,
                                   GridLayout::checkHeight));
    slot.check->setText(QString::number(r + 1));
    const QString row = QString::number(r);
    slot.hour->setObjectName(QStringLiteral("Text1_") + row);
    slot.colon->setObjectName(QStringLiteral("Text2_") + row);
    slot.minute->setObjectName(QStringLiteral("Text5_") + row);
    slot.check->setObjectName(QStringLiteral("Check3_") + row);
    for (int w = 0; w < Weekdays; ++w) {
        const QString cell = QString::number(Weekdays * r + w);
        const auto i = static_cast<size_t>(w);
        slot.bells[i]->setObjectName(QStringLiteral("Image1_") + cell);
        slot.sounds[i]->setObjectName(QStringLiteral("Text4_") + cell);
        slot.periods[i]->setObjectName(QStringLiteral("Text3_") + cell);
        placeCell(slot, w);
    }
    showContent(slot);
    for (QWidget *widget : widgets)
        widget->show();
}

void GridView::placeCell(Slot &slot, int w)
{
    const int r = slot.row;
    const int offset = shakeOffset(Weekdays * r + w);
    const auto i = static_cast<size_t>(w);
    slot.bells[i]->setGeometry(pxRect(GridLayout::bellLeft(w) + offset, GridLayout::bellTop(r),
                                      GridLayout::bellWidth, GridLayout::bellHeight));
    slot.sounds[i]->setGeometry(pxRect(GridLayout::soundLeft(w) + offset, GridLayout::soundTop(r),
                                       GridLayout::soundWidth, GridLayout::soundHeight));
    slot.periods[i]->setGeometry(pxRect(GridLayout::periodLeft(w) + offset, GridLayout::periodTop(r),
                                        GridLayout::periodWidth, GridLayout::periodHeight));
}

void GridView::showContent(Slot &slot)
{
    const int r = slot.row;
    const GridRow &row = m_grid.row(r);
    setBoxText(slot.hour, row.hour);
    setBoxText(slot.colon, row.colon);
    setBoxText(slot.minute, row.minute);
    setBackground(slot.hour, slot.hourBackground, row.hourBackground);
    setBackground(slot.colon, slot.colonBackground, row.colonBackground);
    setBackground(slot.minute, slot.minuteBackground, row.minuteBackground);
    slot.check->setChecked(row.checked);
    for (size_t w = 0; w < static_cast<size_t>(Weekdays); ++w) {
        const GridCell &cell = m_grid.cell(Weekdays * r + static_cast<int>(w));
        setBoxText(slot.sounds[w], cell.sound);
        setBoxText(slot.periods[w], cell.period);
        setBackground(slot.sounds[w], slot.soundBackgrounds[w], cell.soundBackground);
        setBackground(slot.periods[w], slot.periodBackgrounds[w], cell.periodBackground);
    }
}

void GridView::onTimeBoxFocused(int index)
{
    if (const int r = m_slots[static_cast<size_t>(index)]->row; r >= 0)
        m_panel->followRow(r);
}

void GridView::onTimeBoxLeft(int index, QLineEdit *box)
{
    const int r = m_slots[static_cast<size_t>(index)]->row;
    // Every focus loss pads, to another window or a popup too: a dialog's button may
    // read the row the moment it is clicked.
    if (r < 0)
        return;
    if (box == m_slots[static_cast<size_t>(index)]->hour)
        m_grid.padHour(r);
    else
        m_grid.padMinute(r);
}

} // namespace Korvale
