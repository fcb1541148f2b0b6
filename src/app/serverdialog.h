#pragma once

#include "store/serverconfig.h"
#include "widgets/fixeddialog.h"

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace Korvale {

class Database;
class ServerLink;
class ServerSettingsStore;

// "服务器": whether this PC keeps its groups, calendar and records in the local file or on
// a PostgreSQL server, how it reaches the server and this PC's place name. "测试连接"
// tries the shown details off the window's thread; "确定" stores them in the local file.
class ServerDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerDialog)

public:
    // local: this PC's file, whose groups and calendar are offered to a server without groups.
    ServerDialog(ServerSettingsStore &store, Database &local, QWidget *parent = nullptr);
    ~ServerDialog() override;

    // The details as shown; nullopt with the reason on the message line when the port is
    // not a port.
    std::optional<ServerConfig> shownConfig();
    QString message() const;
    // How a clock difference reads on the message line.
    static QString clockText(qint64 serverMinusLocalMs);

signals:
    // After "确定" has stored them; the dialog closes right after, unless it asks whether
    // to copy this PC's groups and calendar to a server that has no groups.
    void configChanged(const Korvale::ServerConfig &config);

private:
    void load();
    void updateEnabled();
    void onTest();
    void onTested(const QVariant &result, const QString &error);
    void onOk();
    void onChecked(const QVariant &result, const QString &error);
    void onCopy();
    void onCopied(const QVariant &result, const QString &error);
    // The question about copying in place of the usual buttons, or back.
    void showQuestion(bool asking);
    void setMessage(const QString &text);

    ServerSettingsStore &m_store;
    Database &m_local;
    ServerConfig m_loaded;
    QRadioButton *m_file = nullptr;
    QRadioButton *m_server = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_database = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_place = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_noCopy = nullptr;
    ServerConfig m_saved;
    // The link of the look at a newly chosen server and of the copy to it, if any.
    std::unique_ptr<ServerLink> m_copyLink;
    // The link of the test under way, if any.
    std::unique_ptr<ServerLink> m_testLink;
};

} // namespace Korvale

Q_DECLARE_METATYPE(Korvale::ServerConfig)
