/*
 * Edits the stored server settings and tries them against a server from the dialog itself. Each
 * action reads the fields through shownConfig(), which gives nothing, with the reason shown, when
 * the port is bad. 测试连接 measures the clock on a ServerLink held in m_testLink, answered in
 * onTested. 确定 saves, emits configChanged and, for a server, looks for groups on m_copyLink;
 * onChecked then closes or asks about copying, swapping the buttons through showQuestion, and 复制
 * runs the copy on that link, whose outcome onCopied shows.
 */
#include "serverdialog.h"

#include "store/database.h"
#include "store/servercopy.h"
#include "store/serverlink.h"
#include "store/serversettingsstore.h"
#include "widgets/controls.h"
#include "widgets/twips.h"

#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>

namespace Korvale {

namespace {

// The dialog's outer size, in twips, as FixedDialog takes it.
constexpr int OuterWidthTwips = 4800;
constexpr int OuterHeightTwips = 4500;
constexpr int FieldLeft = 1320;
constexpr int FieldWidth = 3135;
// The copy's deadline in milliseconds, set on the link before the copy runs.
constexpr int CopyDeadlineMs = 60000;

// Each field gets a caption label to its left, set 30 lower to line up with the field's text; both
// take their names from number.
QLineEdit *makeField(QWidget *parent, int number, const QString &caption, int top, int width = FieldWidth)
{
    makeControl<QLabel>(parent, QStringLiteral("Label%1").arg(number), caption,
                        pxRect(240, top + 30, 1035, 255));
    auto *field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("Text%1").arg(number));
    field->setGeometry(pxRect(FieldLeft, top, width, 300));
    return field;
}

} // namespace

ServerDialog::ServerDialog(ServerSettingsStore &store, Database &local, QWidget *parent)
    : FixedDialog(QStringLiteral("ServerDialog"), QStringLiteral("服务器"), OuterWidthTwips, OuterHeightTwips,
                  parent),
      m_store(store), m_local(local)
{
    m_file = makeControl<QRadioButton>(this, QStringLiteral("Option1_0"), QStringLiteral("本机文件"),
                                       pxRect(240, 120, 1500, 300));
    m_server = makeControl<QRadioButton>(this, QStringLiteral("Option1_1"), QStringLiteral("服务器"),
                                         pxRect(1800, 120, 1500, 300));
    m_host = makeField(this, 1, QStringLiteral("主机："), 540);
    m_port = makeField(this, 2, QStringLiteral("端口："), 900, 1035);
    // The validator still lets an empty or partial entry stand, so shownConfig() checks the number
    // again.
    m_port->setValidator(new QIntValidator(1, 65535, m_port));
    m_database = makeField(this, 3, QStringLiteral("数据库："), 1260);
    m_user = makeField(this, 4, QStringLiteral("用户："), 1620);
    m_place = makeField(this, 5, QStringLiteral("本机地点："), 1980);

    m_message = makeControl<QLabel>(this, QStringLiteral("Label6"), QString(), pxRect(240, 2340, 4215, 450));
    m_message->setWordWrap(true);
    // Switching the store of a running program is not done on the spot.
    auto *note = makeControl<QLabel>(this, QStringLiteral("Label7"),
                                     QStringLiteral("更改在下次启动程序时生效。密码请写在 ~/.pgpass 中。"),
                                     pxRect(240, 2820, 4215, 480));
    note->setWordWrap(true);

    m_test = makeControl<QPushButton>(this, QStringLiteral("Command1"), QStringLiteral("测试连接"),
                                      pxRect(240, 3360, 1335, 375));
    m_ok = makeControl<QPushButton>(this, QStringLiteral("Command2"), QStringLiteral("确定"),
                                    pxRect(1680, 3360, 1335, 375));
    m_cancel = makeControl<QPushButton>(this, QStringLiteral("Command3"), QStringLiteral("取消"),
                                        pxRect(3120, 3360, 1335, 375));
    // Asked on the dialog itself, never in a window of its own.
    m_copy = makeControl<QPushButton>(this, QStringLiteral("Command4"), QStringLiteral("复制"),
                                      pxRect(1680, 3360, 1335, 375));
    m_noCopy = makeControl<QPushButton>(this, QStringLiteral("Command5"), QStringLiteral("不复制"),
                                        pxRect(3120, 3360, 1335, 375));
    // The two question buttons share the rectangles of 确定 and 取消 and start hidden; showQuestion()
    // shows one pair at a time.
    m_copy->hide();
    m_noCopy->hide();

    connect(m_server, &QRadioButton::toggled, this, &ServerDialog::updateEnabled);
    connect(m_test, &QPushButton::clicked, this, &ServerDialog::onTest);
    connect(m_ok, &QPushButton::clicked, this, &ServerDialog::onOk);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(m_copy, &QPushButton::clicked, this, &ServerDialog::onCopy);
    connect(m_noCopy, &QPushButton::clicked, this, &QWidget::close);

    load();
}

ServerDialog::~ServerDialog() = default;

void ServerDialog::load()
{
    const std::optional<ServerConfig> stored = m_store.load();
    // A failed read still fills the fields, from a default ServerConfig, with the reason on the
    // message line.
    if (!stored)
        setMessage(QStringLiteral("读取服务器设置失败：") + m_store.errorString());
    m_loaded = stored.value_or(ServerConfig{});
    (m_loaded.enabled ? m_server : m_file)->setChecked(true);
    m_host->setText(m_loaded.host);
    m_port->setText(QString::number(m_loaded.port));
    m_database->setText(m_loaded.database);
    m_user->setText(m_loaded.user);
    m_place->setText(m_loaded.place);
    updateEnabled();
}

void ServerDialog::updateEnabled()
{
    const bool server = m_server->isChecked();
    // The place field is left out of this list, so it stays editable whichever store is chosen.
    for (QWidget *field : std::initializer_list<QWidget *>{m_host, m_port, m_database, m_user, m_test})
        field->setEnabled(server);
}

std::optional<ServerConfig> ServerDialog::shownConfig()
{
    bool isNumber = false;
    // For example, " 5432 " trims to 5432 and passes, while "0", "70000" or an empty field is
    // turned away.
    const int port = m_port->text().trimmed().toInt(&isNumber);
    if (!isNumber || port < 1 || port > 65535) {
        setMessage(QStringLiteral("端口应为 1 到 65535 之间的整数。"));
        return std::nullopt;
    }
    // Starting from the loaded settings keeps any setting the dialog does not show as it was
    // stored.
    ServerConfig config = m_loaded;
    config.enabled = m_server->isChecked();
    config.host = m_host->text().trimmed();
    config.port = port;
    config.database = m_database->text().trimmed();
    config.user = m_user->text().trimmed();
    config.place = m_place->text().trimmed();
    return config;
}

QString ServerDialog::message() const
{
    return m_message->text();
}

QString ServerDialog::clockText(qint64 serverMinusLocalMs)
{
    // Under 100 ms the difference reads as negligible; otherwise it is shown in seconds with one
    // decimal, so 2500 reads as this clock 2.5 s behind and -2500 as 2.5 s ahead.
    if (std::llabs(serverMinusLocalMs) < 100)
        return QStringLiteral("本机时钟与服务器相差不到 0.1 秒。");
    const QString seconds =
        QString::number(static_cast<double>(std::llabs(serverMinusLocalMs)) / 1000.0, 'f', 1);
    // The server ahead means this PC's clock is behind it.
    return serverMinusLocalMs > 0 ? QStringLiteral("本机时钟比服务器慢 %1 秒。").arg(seconds)
                                  : QStringLiteral("本机时钟比服务器快 %1 秒。").arg(seconds);
}

void ServerDialog::onTest()
{
    const std::optional<ServerConfig> config = shownConfig();
    if (!config)
        return;
    setMessage(QStringLiteral("正在连接服务器……"));
    m_test->setEnabled(false);
    // A test still under way is dropped with its link, never waited for.
    m_testLink = std::make_unique<ServerLink>(*config);
    // The first lambda gets the link's database and returns the offset, or an invalid QVariant
    // when none could be measured; the second gets that result, or an error, on this dialog.
    m_testLink->run(
        [](Database &database) {
            const std::optional<qint64> offset = ServerLink::measureClockOffset(database);
            return offset ? QVariant(*offset) : QVariant();
        },
        this, [this](const QVariant &result, const QString &error) { onTested(result, error); });
}

void ServerDialog::onTested(const QVariant &result, const QString &error)
{
    // A test holds no connection open after it; a stuck one is let go without waiting.
    m_testLink.reset();
    // The button comes back only while the server choice is still checked.
    m_test->setEnabled(m_server->isChecked());
    if (!error.isEmpty()) {
        setMessage(error);
        return;
    }
    QString text = QStringLiteral("连接成功。");
    // A connection that gave no clock offset still counts as a success, just without the clock
    // sentence.
    if (result.isValid())
        text += clockText(result.toLongLong());
    setMessage(text);
}

void ServerDialog::onOk()
{
    const std::optional<ServerConfig> config = shownConfig();
    if (!config)
        return;
    // The settings are saved before any look at the server, so they stay stored even when it
    // cannot be reached.
    if (!m_store.save(*config)) {
        setMessage(QStringLiteral("服务器设置未保存：") + m_store.errorString());
        return;
    }
    emit configChanged(*config);
    if (!config->enabled) {
        close();
        return;
    }
    // A server that holds no groups yet is offered this PC's; one that has them is used
    // as it is, and this PC's groups stay in its file.
    m_saved = *config;
    setMessage(QStringLiteral("正在连接服务器……"));
    // 确定 stays off until onChecked answers, so no second look can start meanwhile.
    m_ok->setEnabled(false);
    m_copyLink = std::make_unique<ServerLink>(*config);
    m_copyLink->run(
        [](Database &database) {
            const std::optional<bool> has = ServerCopy::serverHasGroups(database);
            return has ? QVariant(*has) : QVariant();
        },
        this, [this](const QVariant &result, const QString &error) { onChecked(result, error); });
}

void ServerDialog::onChecked(const QVariant &result, const QString &error)
{
    m_ok->setEnabled(true);
    // An error, or a look that could not tell, ends the check with the settings already saved; an
    // empty error is replaced by the link's own unreachable message.
    if (!error.isEmpty() || !result.isValid()) {
        m_copyLink.reset();
        setMessage(QStringLiteral("设置已保存。") +
                   (error.isEmpty() ? ServerLink::unreachableMessage() : error));
        return;
    }
    if (result.toBool()) {
        m_copyLink.reset();
        close();
        return;
    }
    // The link is kept here, for onCopy to run the copy on.
    setMessage(QStringLiteral("服务器上还没有铃声组。要把本机的铃声组和校历复制到服务器吗？"));
    showQuestion(true);
}

void ServerDialog::showQuestion(bool asking)
{
    m_ok->setVisible(!asking);
    m_cancel->setVisible(!asking);
    m_copy->setVisible(asking);
    m_noCopy->setVisible(asking);
    // 复制 is enabled again each time, so every new question starts clickable.
    m_copy->setEnabled(true);
}

void ServerDialog::onCopy()
{
    QString error;
    // The local groups and calendar are read on this thread before anything is sent; a failed read
    // leaves the question up for another try.
    const std::optional<ServerCopy> copy = ServerCopy::read(m_local, error);
    if (!copy) {
        setMessage(QStringLiteral("未复制：") + error);
        return;
    }
    // The link is normally still there from onChecked; a new one is made from the saved settings
    // only if it has gone.
    if (!m_copyLink)
        m_copyLink = std::make_unique<ServerLink>(m_saved);
    // Many groups with many rows take longer than one command.
    m_copyLink->setDeadline(CopyDeadlineMs);
    m_copy->setEnabled(false);
    setMessage(QStringLiteral("正在复制……"));
    // The copy is captured by value into the work, and its outcome comes back as an int for
    // onCopied to turn back into an Outcome.
    m_copyLink->run(
        [copy = *copy](Database &database) { return QVariant(static_cast<int>(copy.copyTo(database))); },
        this, [this](const QVariant &result, const QString &error) { onCopied(result, error); });
}

void ServerDialog::onCopied(const QVariant &result, const QString &error)
{
    // A missing result counts as Failed.
    const auto outcome =
        result.isValid() ? static_cast<ServerCopy::Outcome>(result.toInt()) : ServerCopy::Outcome::Failed;
    switch (outcome) {
    case ServerCopy::Outcome::Copied:
        // Both finished outcomes drop the link and put the usual buttons back; the dialog stays
        // open with the message.
        m_copyLink.reset();
        showQuestion(false);
        setMessage(QStringLiteral("已把本机的铃声组和校历复制到服务器。"));
        return;
    case ServerCopy::Outcome::ServerHasGroups:
        m_copyLink.reset();
        showQuestion(false);
        setMessage(QStringLiteral("服务器上已有铃声组，未复制。"));
        return;
    case ServerCopy::Outcome::Failed:
        // Nothing was stored: the question stays for another try.
        m_copy->setEnabled(true);
        setMessage(QStringLiteral("未复制：") + (error.isEmpty() ? ServerLink::unreachableMessage() : error));
        return;
    }
}

void ServerDialog::setMessage(const QString &text)
{
    m_message->setText(text);
}

} // namespace Korvale
