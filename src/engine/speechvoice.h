#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Korvale {

// Speaks a period name before the sound of a ring. Speaking never blocks: it ends with
// exactly one finished() or failed(), unless stop() silences it first.
class SpeechVoice : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeechVoice)

public:
    using QObject::QObject;

    // Display names in the order the speech engine lists its voices.
    virtual QStringList voices() const = 0;
    // Index into voices() of the voice that speaks; -1 when there is none.
    virtual int currentVoice() const = 0;
    virtual void selectVoice(int index) = 0;
    // False when there is no speech engine or no voice; speak() then fails at once.
    virtual bool isAvailable() const = 0;
    virtual bool isSpeaking() const = 0;
    virtual void speak(const QString &text) = 0;
    // Does ahead of time what a later speak(text) would have to do first.
    virtual void prepare(const QString &text) { Q_UNUSED(text) }
    // Ends speaking without a finished() or failed().
    virtual void stop() = 0;

signals:
    // The first samples of the name have gone to the sound server: the ring is heard.
    // At most once per speak(), before its finished().
    void flowing();
    void finished();
    void failed(const QString &message);
};

} // namespace Korvale
