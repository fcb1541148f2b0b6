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
    explicit ServerDialog(ServerSettingsStore &store, QWidget *parent = nullptr);
    ~ServerDialog() override;

    // The details as shown; nullopt with the reason on the message line when the port is
    // not a port.
    std::optional<ServerConfig> shownConfig();
    QString message() const;
    // How a clock difference reads on the message line.
    static QString clockText(qint64 serverMinusLocalMs);

signals:
    // After "确定" has stored them; the dialog closes right after.
    void configChanged(const Korvale::ServerConfig &config);

private:
    void load();
    void updateEnabled();
    void onTest();
    void onTested(const QVariant &result, const QString &error);
    void onOk();
    void setMessage(const QString &text);

    ServerSettingsStore &m_store;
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
    // The link of the test under way, if any.
    std::unique_ptr<ServerLink> m_testLink;
};

} // namespace Korvale

Q_DECLARE_METATYPE(Korvale::ServerConfig)
