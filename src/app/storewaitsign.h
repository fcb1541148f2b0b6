#pragma once

#include <QDateTime>
#include <QString>

#include "widgets/signlabel.h"

namespace Korvale {

// The main window's sign that the start-up waits for a store another program holds
// locked: an unattended machine gets no window for it, and the sign goes once the store
// answers. Hidden otherwise.
class StoreWaitSign final : public SignLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreWaitSign)

public:
    explicit StoreWaitSign(QWidget *parent = nullptr);
    ~StoreWaitSign() override;

    // since: when the start-up began to wait; reason: the store's own words.
    void showWaiting(const QDateTime &since, const QString &reason);
    void showDone();
};

} // namespace Korvale
