#include "pcmoutput.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

namespace Korvale {

namespace {

constexpr int PlayOutMarginMs = 60;
constexpr int GuardMarginMs = 5000;

} // namespace

PcmOutput::PcmOutput(QObject *parent) : QObject(parent)
{
    for (QTimer *timer : {&m_holdLimit, &m_playOut, &m_stallCheck, &m_guard})
        timer->setSingleShot(true);
    connect(&m_holdLimit, &QTimer::timeout, this, &PcmOutput::close);
    connect(&m_playOut, &QTimer::timeout, this, [this] {
        release();
        emit finished();
    });
    connect(&m_stallCheck, &QTimer::timeout, this, &PcmOutput::onStallCheck);
    connect(&m_guard, &QTimer::timeout, this, [this] { fail(Fault::Timeout); });
    connect(&m_source, &PcmSource::lastSampleRead, this, &PcmOutput::onLastSampleRead);
    connect(&m_source, &PcmSource::firstSampleRead, this, [this] {
        if (m_playing)
            emit flowing();
    });
}

PcmOutput::~PcmOutput()
{
    release();
}

int PcmOutput::msFor(qint64 bytes) const
{
    const qint64 perSecond = static_cast<qint64>(m_format.sampleRate()) * m_format.bytesPerFrame();
    return perSecond > 0 ? static_cast<int>(bytes * 1000 / perSecond) : 0;
}

bool PcmOutput::open(const QAudioFormat &format)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (isHolding() && m_format == format && !device.isNull() && device.id() == m_deviceId)
        return true;
    release();
    if (device.isNull()) {
        m_fault = Fault::NoDevice;
        return false;
    }
    m_format = format;
    m_source.hold();
    // No parent: a sink is only ever deleted later, never with this object.
    auto *sink = new QAudioSink(device, format);
    sink->setBufferSize(static_cast<qsizetype>(format.sampleRate()) * format.bytesPerFrame() * BufferMs /
                        1000);
    sink->setVolume(m_volume);
    sink->start(&m_source);
    if (sink->state() == QAudio::StoppedState && sink->error() != QAudio::NoError) {
        sink->deleteLater();
        m_source.close();
        m_fault = Fault::OpenFailed;
        return false;
    }
    m_sink = sink;
    m_deviceId = device.id();
    // The sink may report from the sound server's thread: the report can arrive after this
    // sink has been replaced.
    connect(sink, &QAudioSink::stateChanged, this,
            [this, sink](QAudio::State state) { onSinkStateChanged(sink, state); });
    m_holdLimit.start(HoldLimitMs);
    return true;
}

bool PcmOutput::play(const QByteArray &pcm, const QAudioFormat &format)
{
    if (pcm.isEmpty()) {
        m_fault = Fault::Broken;
        return false;
    }
    if (!open(format))
        return false;
    m_holdLimit.stop();
    m_playing = true;
    m_source.play(pcm);
    m_stallCheck.start(StallMs);
    m_guard.start(msFor(pcm.size()) + GuardMarginMs);
    return true;
}

void PcmOutput::setVolume(float volume)
{
    m_volume = std::clamp(volume, 0.0F, 1.0F);
    if (m_sink)
        m_sink->setVolume(m_volume);
}

void PcmOutput::onSinkStateChanged(QAudioSink *sink, QAudio::State state)
{
    if (sink != m_sink || state != QAudio::StoppedState || sink->error() == QAudio::NoError)
        return;
    // A held stream that broke (the sound server went away) is simply gone: the next
    // open() makes another.
    if (m_playing)
        fail(Fault::Broken);
    else
        release();
}

void PcmOutput::onLastSampleRead()
{
    if (!m_sink || !m_playing || m_playOut.isActive())
        return;
    m_stallCheck.stop();
    m_playOut.start(msFor(m_sink->bufferSize()) + PlayOutMarginMs);
}

void PcmOutput::onStallCheck()
{
    if (m_playing && m_source.position() == 0)
        fail(Fault::Stalled);
}

void PcmOutput::fail(Fault fault)
{
    if (!m_playing)
        return;
    release();
    m_fault = fault;
    emit failed(fault);
}

void PcmOutput::close()
{
    release();
}

void PcmOutput::release()
{
    m_holdLimit.stop();
    m_playOut.stop();
    m_stallCheck.stop();
    m_guard.stop();
    m_playing = false;
    if (m_sink) {
        disconnect(m_sink, nullptr, this, nullptr);
        m_sink->stop();
        // Deleting a sink from inside its own signal is not safe.
        m_sink->deleteLater();
        m_sink = nullptr;
    }
    m_source.close();
}

} // namespace Korvale
