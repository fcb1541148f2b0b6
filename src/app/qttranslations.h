#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

namespace Korvale {

// Qt's own texts (standard buttons, the right-click menu of a text box, the file dialogs)
// in Chinese whatever the system's locale: the program's own texts are Chinese, and a
// message window with an English "OK" in it reads as broken.
class QtTranslations final
{
    Q_DISABLE_COPY_MOVE(QtTranslations)

public:
    static QStringList catalogs() { return {QStringLiteral("qtbase"), QStringLiteral("qtmultimedia")}; }
    // The system's Qt translation folder.
    static QString systemFolder();

    QtTranslations() = default;
    // Removes what install() installed.
    ~QtTranslations();

    // Loads each catalog's zh_CN file from folder and installs it in the application;
    // returns the catalogs that loaded. A missing file leaves those texts in English.
    QStringList install(const QString &folder = systemFolder());

private:
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};

} // namespace Korvale
