#pragma once

#include <QString>

namespace Korvale {

// The user's XDG autostart entry that starts the program with the desktop session.
// A failure to write is reported only by the return value: starting with the system
// is a convenience, and nothing else may stop for it.
class Autostart final
{
    Q_DISABLE_COPY_MOVE(Autostart)

public:
    static QString fileName() { return QStringLiteral("Korvale.desktop"); }

    // programDir is the folder holding the executable `korvale`.
    explicit Autostart(const QString &programDir);
    ~Autostart();

    // Replaces the entry atomically; false when the folder or the file cannot be written.
    bool write();
    // A missing entry is not an error.
    void remove();
    bool exists() const;

    QString entryPath() const;
    QString programPath() const;

    // The Exec value that starts program: always quoted, escaped for the command line
    // and then for the string type of a desktop entry.
    static QString execValue(const QString &program);
    // The TryExec value: the program's path, escaped for the string type only.
    static QString tryExecValue(const QString &program);
    static QString entryText(const QString &program);

private:
    QString m_programDir;
};

} // namespace Korvale
