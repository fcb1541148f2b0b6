#pragma once

#include "loudnesscache.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>

namespace Korvale {

// Brings a decoded sound up to the loudness target on a worker: measuring a long sound takes
// a good part of a second, which the thread of the bells must never spend. The measurement
// is kept in the shared cache, so a file measured before is only scaled. Until levelled() the sound
// plays as it was decoded.
class LoudnessLeveller final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoudnessLeveller)

public:
    explicit LoudnessLeveller(QObject *parent = nullptr);
    ~LoudnessLeveller() override;

    // Interleaved signed 16-bit samples of the file the key names. A levelling still under
    // way is dropped: only the newest reports.
    void start(const LoudnessCache::Key &file, const QByteArray &pcm, int sampleRate, int channels);
    bool isRunning() const { return m_running; }

signals:
    // The samples as they are to be played, and the factor applied (1.0: unchanged).
    void levelled(const QByteArray &pcm, double gain);

private:
    struct Result
    {
        QByteArray pcm;
        double gain = 1.0;
    };

    void onFinished();

    QFutureWatcher<Result> m_watcher;
    bool m_running = false;
};

} // namespace Korvale
