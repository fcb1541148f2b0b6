// The program: the sound library is a module of its own, loaded on first use.
#include "soundlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <mutex>

namespace Korvale {

namespace {

struct LoadedModule
{
    const SoundLibrary *library = nullptr;
    QString problem;
};

LoadedModule loadModule()
{
    // Beside the program in the build and in a portable folder; under the library folder
    // when installed.
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QStringList candidates{programDir.filePath(QStringLiteral("korvale-sound.so")),
                                 programDir.filePath(QStringLiteral(KORVALE_SOUND_MODULE_INSTALLED))};
    QString problem;
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary module(path);
        // Every symbol is bound now: one missing is a refusal here, never a crash at a bell.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = const SoundLibrary *(*)();
        if (const auto entry = reinterpret_cast<Entry>(module.resolve("korvale_sound_library")))
            return {entry(), {}};
        problem = module.errorString();
        break;
    }
    if (problem.isEmpty())
        problem = QStringLiteral("找不到 %1").arg(QDir::toNativeSeparators(candidates.constFirst()));
    return {nullptr, QStringLiteral("无法载入声音模块：%1").arg(problem)};
}

} // namespace

const SoundLibrary *soundLibrary(QString *problem)
{
    // Kept loaded for the life of the program: its players and voices live until the end.
    static std::once_flag once;
    static LoadedModule loaded;
    std::call_once(once, [] { loaded = loadModule(); });
    if (!loaded.library && problem)
        *problem = loaded.problem;
    return loaded.library;
}

} // namespace Korvale
