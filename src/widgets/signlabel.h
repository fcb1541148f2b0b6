#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <optional>

namespace Korvale {

// A sign for the menu bar's corner: a coloured mark and a line of text. Given less room
// than the text needs, it ends the text in an ellipsis; its tool tip then holds the whole
// text, so nothing it says is lost. text() is the whole text.
class SignLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignLabel)

public:
    explicit SignLabel(QWidget *parent = nullptr);
    ~SignLabel() override;

    // details, when given, is the tool tip in place of the text.
    void setSign(const QString &mark, const QColor &markColor, const QString &text,
                 const QString &details = {});
    QString mark() const { return m_mark; }
    QColor markColor() const { return m_markColor; }
    // The text as it is painted at the present width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The widths the sign takes, measured once for each mark, text and font: the menu bar
    // asks for the size hint many times while it lays itself out.
    struct Measures
    {
        QString mark;
        QString text;
        QFont font;
        int markWidth = 0;
        int textWidth = 0;
        int ellipsisWidth = 0;
        int height = 0;
    };
    const Measures &measures() const;
    int markWidth() const;

    QString m_mark;
    QColor m_markColor;
    mutable std::optional<Measures> m_measures;
};

} // namespace Korvale
