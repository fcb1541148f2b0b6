/*
 * Installs Qt's own zh_CN translation catalogs into the application and keeps each translator
 * alive, so the destructor removes exactly those that were installed.
 */
#include "qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace Korvale {

QString QtTranslations::systemFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QtTranslations::~QtTranslations()
{
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
}

QStringList QtTranslations::install(const QString &folder)
{
    QStringList loaded;
    for (const QString &catalog : catalogs()) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(catalog + QStringLiteral("_zh_CN"), folder))
            continue;
        if (!QCoreApplication::installTranslator(translator.get()))
            continue;
        loaded.append(catalog);
        // Only translators that both loaded and installed are kept; any other is destroyed at the
        // end of its iteration.
        m_translators.push_back(std::move(translator));
    }
    return loaded;
}

} // namespace Korvale
