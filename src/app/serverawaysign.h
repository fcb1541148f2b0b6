#pragma once

#include "widgets/signlabel.h"

#include <QDateTime>
#include <QString>

namespace Korvale {

// The main window's sign that the shared server cannot be used, and since when: the bells
// ring on from this PC's copies, and an unattended machine gets no window for it. Its tool
// tip says why. Hidden while the server answers.
class ServerAwaySign final : public SignLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerAwaySign)

public:
    explicit ServerAwaySign(QWidget *parent = nullptr);
    ~ServerAwaySign() override;

    // reason: the link's own words, empty once the server is back. now: when this was
    // learnt; a sign already shown keeps the moment the absence began.
    void setAway(const QDateTime &now, const QString &reason, int retrySeconds);
    QDateTime since() const { return m_since; }

private:
    QDateTime m_since;
};

} // namespace Korvale
