#include "addrowsdialog.h"

#include "bellgrid.h"
#include "gridlineedit.h"
#include "widgets/songfont.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace Korvale {

namespace {

// The value of the leading digits of the trimmed text; 0 when it has none. Large
// numbers saturate: only "more than 100" matters.
int leadingValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    qint64 value = 0;
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = std::min<qint64>(value * 10 + (c.unicode() - '0'), 1'000'000);
    }
    return static_cast<int>(value);
}

} // namespace

AddRowsDialog::AddRowsDialog(BellGrid &grid, QWidget *parent)
    : FixedDialog(QStringLiteral("Form2"), QStringLiteral("添加铃声"), 3900, 2145, parent), m_grid(grid)
{
    setFont(songFont(12));

    m_label = new QLabel(QStringLiteral("行数"), this);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setGeometry(pxRect(180, 300, 555, 315));

    m_count = new GridLineEdit(GridLineEdit::KeyFilter::Digits, this);
    m_count->setObjectName(QStringLiteral("Text1"));
    m_count->setFrame(true);
    m_count->setGeometry(pxRect(840, 240, 735, 375));
    m_count->setText(QStringLiteral("1"));

    m_bar = new QScrollBar(Qt::Horizontal, this);
    m_bar->setObjectName(QStringLiteral("HScroll1"));
    m_bar->setGeometry(pxRect(1620, 240, 2055, 435));
    m_bar->setRange(0, MaxCount);
    m_bar->setPageStep(1);

    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("Command1_1"));
    m_ok->setGeometry(pxRect(720, 960, 855, 375));
    m_ok->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("Command1_2"));
    m_cancel->setGeometry(pxRect(2183, 975, 855, 375));
    m_cancel->setAutoDefault(false);

    connect(m_count, &QLineEdit::textChanged, this, &AddRowsDialog::applyCountRule);
    connect(m_count, &GridLineEdit::focusEntered, this, &AddRowsDialog::applyCountRule);
    connect(m_bar, &QScrollBar::valueChanged, this, &AddRowsDialog::onBarValueChanged);
    connect(m_ok, &QPushButton::clicked, this, &AddRowsDialog::onAccept);
    connect(m_cancel, &QPushButton::clicked, this, &AddRowsDialog::close);

    // The bar starts at the count the box shows.
    applyCountRule();
    m_count->setFocus();
}

AddRowsDialog::~AddRowsDialog() = default;

void AddRowsDialog::yihls(int count)
{
    m_grid.appendRows(count);
}

void AddRowsDialog::applyCountRule()
{
    const QString text = m_count->text();
    if (leadingValue(text) > MaxCount) {
        // Setting the text runs this rule again with the last accepted count.
        m_count->setText(m_lastAccepted);
        return;
    }
    // A bar that moves writes its value back into the box, running the rule again.
    m_bar->setValue(leadingValue(text));
    m_lastAccepted = m_count->text();
}

void AddRowsDialog::onBarValueChanged(int value)
{
    m_count->setText(QString::number(value));
}

void AddRowsDialog::onAccept()
{
    // An empty box, or a pasted text that is not a number, adds nothing.
    bool ok = false;
    const int count = m_count->text().trimmed().toInt(&ok);
    if (ok)
        yihls(count);
    close();
}

} // namespace Korvale
