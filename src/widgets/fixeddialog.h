#pragma once

#include <QDialog>
#include <QPointer>

namespace Korvale {

// The conventions every dialog follows: a fixed size given as the outer size in twips,
// centred on the screen when it opens, no maximise box, modeless, destroyed when closed.
class FixedDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FixedDialog)

public:
    FixedDialog(const QString &objectName, const QString &caption, int outerWidthTwips, int outerHeightTwips,
                QWidget *parent = nullptr);
    ~FixedDialog() override;

    // Client size of a dialog whose outer size (frame and title bar included) is given.
    static QSize clientSize(int outerWidthTwips, int outerHeightTwips);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_centred = false;
};

// Opens a dialog once: while it is open, opening it again returns the same window.
template <typename Dialog> class DialogSlot
{
public:
    template <typename Factory> Dialog *open(Factory &&create)
    {
        if (!m_dialog)
            m_dialog = create();
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
        return m_dialog.data();
    }
    Dialog *current() const { return m_dialog.data(); }
    void close()
    {
        if (m_dialog)
            m_dialog->close();
    }

private:
    QPointer<Dialog> m_dialog;
};

} // namespace Korvale
