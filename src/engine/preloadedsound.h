#pragma once

#include "loudnessleveller.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

class QThread;

namespace Korvale {

// One sound file decoded into memory, in one fixed format, so that a bell only has to hand the
// samples to an open stream. The decoding runs on a thread of its own and has a deadline:
// a file that cannot be read in time (a network folder that hangs) holds up neither the bell
// nor the thread that asked. What
// cannot be decoded in time, or no longer is the file on disk, is never played from here.
// Once ready, a quiet sound is brought up to the loudness target on a worker; a bell before
// that plays it as it was decoded.
class PreloadedSound final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreloadedSound)

public:
    enum class State { Decoding, Ready, Refused };
    Q_ENUM(State)

    // Longer sounds are not held in memory (about 35 MB at this length).
    static constexpr int MaxSeconds = 180;
    // A decoding not done by then is refused; its thread is left behind.
    static constexpr int DecodeLimitMs = 5000;

    // Starts decoding at once; ready() or refused() follows.
    explicit PreloadedSound(const QString &filePath, QObject *parent = nullptr);
    ~PreloadedSound() override;

    // 48 kHz, stereo, 16-bit: the sound servers' own rate, one format for every file.
    static QAudioFormat format();

    const QString &filePath() const { return m_filePath; }
    State state() const { return m_state; }
    // Why it was refused.
    const QString &problem() const { return m_problem; }
    // The whole sound once ready.
    const QByteArray &pcm() const { return m_pcm; }
    // Ready, for this path, and the file on disk is still the one that was decoded.
    bool fits(const QString &filePath) const;
    // The samples have been brought to the loudness target, by gain() (1.0: left as they are).
    bool isLevelled() const { return m_levelled; }
    double gain() const { return m_gain; }

signals:
    void ready();
    void levelled();
    void refused(const QString &problem);

private:
    struct Stamp
    {
        qint64 size = -1;
        QDateTime modified;

        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &filePath);

    void onDecoded(const QByteArray &pcm);
    void refuse(const QString &problem);
    void endDecoding();

    QString m_filePath;
    Stamp m_stamp;
    State m_state = State::Decoding;
    QString m_problem;
    QByteArray m_pcm;
    // The decoder lives on m_thread, shared by every decoding, and is deleted there.
    QObject *m_decoder = nullptr;
    QThread *m_thread = nullptr;
    QTimer m_deadline;
    LoudnessLeveller m_leveller;
    bool m_levelled = false;
    double m_gain = 1.0;
};

} // namespace Korvale
