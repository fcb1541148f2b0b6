#pragma once

#include <QObject>
#include <QString>

namespace Korvale {

// Plays the sound file of a ring. A new play() replaces whatever plays.
class SoundPlayer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoundPlayer)

public:
    using QObject::QObject;

    // Does ahead of time what the first play() would have to do, so the first bell is not late.
    virtual void prepare() {}
    // Loads and pre-rolls the file, silent, so that a later play() of the same file only
    // has to start it; an empty path drops what was loaded. Never interrupts what plays.
    virtual void preload(const QString &filePath) { Q_UNUSED(filePath) }
    // False when there is no sound output to play into.
    virtual bool hasOutputDevice() const { return true; }
    // 0 to 100; 100 plays the file at its own loudness.
    virtual void setVolume(int volume) = 0;
    virtual void play(const QString &filePath) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Drops every stream, what was decoded and the connection to the sound server: the next
    // preload() or play() starts afresh.
    virtual void restart() {}

signals:
    void playingChanged(bool playing);
    // The samples of the last play() have begun to flow to the output, from a sound prepared
    // ahead or (fromFile) loaded from its file. Once per play() at most.
    void soundFlowing(bool fromFile);
    void errorOccurred(const QString &message);
};

} // namespace Korvale
