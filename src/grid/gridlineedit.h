#pragma once

#include <QLineEdit>

namespace Korvale {

// A frameless text box of the grid and its dialogs: an optional filter of typed
// characters, and the focus and double-click events the editing rules hang on.
class GridLineEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GridLineEdit)

public:
    enum class KeyFilter {
        None,
        // Backspace and the digits 0 to 9 pass; every other typed character is dropped.
        Digits,
        // No typed character goes in; the space key is reported instead.
        Swallow,
    };

    explicit GridLineEdit(KeyFilter filter, QWidget *parent = nullptr);
    ~GridLineEdit() override;

    KeyFilter keyFilter() const { return m_filter; }
    // A box of a sound name: its context menu offers "试听" above Qt's own entries.
    void setPreviewable(bool previewable) { m_previewable = previewable; }
    bool isPreviewable() const { return m_previewable; }

    // Stops a box of group names or of period or sound texts at their length limit, typed
    // or pasted, and adds the limit to what its tool tip says.
    static void limitText(QLineEdit &box);

signals:
    void focusEntered(Qt::FocusReason reason);
    void focusLeft(Qt::FocusReason reason);
    void doubleClicked();
    void spacePressed();
    // 试听 was chosen for the name in the box.
    void previewRequested(const QString &soundName);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KeyFilter m_filter = KeyFilter::None;
    bool m_previewable = false;
};

} // namespace Korvale
