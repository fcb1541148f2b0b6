#include "loudnessleveller.h"

#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace Korvale {

namespace {

// One worker levels every sound, one after another, at low priority: a bell's preparation
// never has several long measurements compete with the program.
class LevellingThread final : public QThreadPool
{
public:
    LevellingThread()
    {
        setMaxThreadCount(1);
        setThreadPriority(QThread::LowPriority);
    }
};
Q_GLOBAL_STATIC(LevellingThread, levellingThread)

} // namespace

LoudnessLeveller::LoudnessLeveller(QObject *parent) : QObject(parent)
{
    // Made before the worker, so that it outlives whatever the worker still measures at the end.
    LoudnessCache::shared();
    connect(&m_watcher, &QFutureWatcher<Result>::finished, this, &LoudnessLeveller::onFinished);
}

LoudnessLeveller::~LoudnessLeveller()
{
    // A levelling not yet begun is skipped; one under way runs out and nobody hears of it.
    m_watcher.future().cancel();
}

void LoudnessLeveller::start(const LoudnessCache::Key &file, const QByteArray &pcm, int sampleRate,
                             int channels)
{
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> superseded = m_watcher.future();
    m_watcher.setFuture(promise->future());
    superseded.cancel();
    m_running = true;
    levellingThread()->start([promise, file, pcm, sampleRate, channels] {
        if (!promise->isCanceled()) {
            std::optional<LoudnessMeter::Measurement> measurement = LoudnessCache::shared().find(file);
            if (!measurement) {
                measurement = LoudnessMeter::measure(pcm, sampleRate, channels);
                LoudnessCache::shared().insert(file, *measurement);
            }
            const double gain = LoudnessMeter::gainFor(*measurement);
            if (!promise->isCanceled())
                promise->addResult(Result{LoudnessMeter::scaled(pcm, gain), gain});
        }
        promise->finish();
    });
}

void LoudnessLeveller::onFinished()
{
    const QFuture<Result> future = m_watcher.future();
    if (future.isCanceled() || future.resultCount() == 0)
        return;
    m_running = false;
    const Result result = future.result();
    emit levelled(result.pcm, result.gain);
}

} // namespace Korvale
