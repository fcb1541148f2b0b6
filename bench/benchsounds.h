#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace Korvale::Bench {

// The shipped sounds: the folder given as the first argument, or the one the build puts
// beside the benchmarks, or the source tree's. Empty, once said on stderr, when none holds them.
inline QString findSounds(const QStringList &arguments)
{
    QStringList candidates;
    if (arguments.size() > 1)
        candidates << arguments.at(1);
    const QString here = QCoreApplication::applicationDirPath();
    candidates << here + QStringLiteral("/mp3") << here + QStringLiteral("/../../mp3");
    for (const QString &folder : candidates) {
        if (QFileInfo::exists(folder + QStringLiteral("/上课.mp3")))
            return QDir(folder).canonicalPath();
    }
    std::fprintf(stderr, "%s: no mp3 folder with 上课.mp3 (give its path as the argument)\n",
                 qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    return {};
}

} // namespace Korvale::Bench
