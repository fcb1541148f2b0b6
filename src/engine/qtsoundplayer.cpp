#include "qtsoundplayer.h"

namespace Korvale {

QtSoundPlayer::QtSoundPlayer(QObject *parent)
    : SoundPlayer(parent), m_waiting(makeOutput()), m_current(makeOutput())
{
}

void QtSoundPlayer::connectServer()
{
    // With the first sound, not with the program: start-up stays light.
    if (!m_server)
        m_server = SoundServer::shared();
}

QtSoundPlayer::~QtSoundPlayer() = default;

std::unique_ptr<PcmOutput> QtSoundPlayer::makeOutput()
{
    auto output = std::make_unique<PcmOutput>();
    PcmOutput *raw = output.get();
    output->setVolume(static_cast<float>(m_volume) / 100.0F);
    connect(raw, &PcmOutput::finished, this, [this, raw] { onOutputFinished(raw); });
    connect(raw, &PcmOutput::flowing, this, [this, raw] {
        if (raw == m_current.get())
            reportFlowing();
    });
    connect(raw, &PcmOutput::failed, this,
            [this, raw](PcmOutput::Fault fault) { onOutputFailed(raw, fault); });
    return output;
}

PreloadedSound *QtSoundPlayer::decode(const QString &filePath)
{
    m_preloaded = std::make_unique<PreloadedSound>(filePath);
    PreloadedSound *sound = m_preloaded.get();
    connect(sound, &PreloadedSound::ready, this, [this, sound] { onDecoded(sound); });
    connect(sound, &PreloadedSound::refused, this,
            [this, sound](const QString &problem) { onDecodingRefused(sound, problem); });
    return sound;
}

void QtSoundPlayer::preload(const QString &filePath)
{
    if (filePath.isEmpty()) {
        m_waiting->close();
        // A bell that waits for its samples keeps them coming.
        if (!m_awaitingSamples)
            m_preloaded.reset();
        return;
    }
    if (m_preloaded && m_preloaded->filePath() == filePath &&
        (m_preloaded->state() == PreloadedSound::State::Decoding || m_preloaded->fits(filePath))) {
        // Decoded already (a bell of the same sound has just rung): only a stream is needed.
        if (m_preloaded->state() == PreloadedSound::State::Ready)
            m_waiting->open(PreloadedSound::format());
        return;
    }
    if (m_awaitingSamples)
        return;
    connectServer();
    m_waiting->close();
    decode(filePath);
}

void QtSoundPlayer::onDecoded(PreloadedSound *sound)
{
    if (sound != m_preloaded.get())
        return;
    if (m_awaitingSamples) {
        m_awaitingSamples = false;
        startSamples();
        updatePlaying();
        return;
    }
    m_waiting->open(PreloadedSound::format());
}

void QtSoundPlayer::onDecodingRefused(PreloadedSound *sound, const QString &problem)
{
    // Refused ahead of a bell, it is reported only if that bell comes and it is still refused.
    if (sound != m_preloaded.get() || !m_awaitingSamples)
        return;
    m_awaitingSamples = false;
    updatePlaying();
    emit errorOccurred(problem);
}

bool QtSoundPlayer::hasOutputDevice() const
{
    // A server that is away is no answer: its bell is tried, and reported if it fails.
    return !m_server || !m_server->namesNoOutput();
}

void QtSoundPlayer::setVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 100);
    const float gain = static_cast<float>(m_volume) / 100.0F;
    m_waiting->setVolume(gain);
    m_current->setVolume(gain);
}

void QtSoundPlayer::reportFlowing()
{
    if (m_flowReported)
        return;
    m_flowReported = true;
    emit soundFlowing(m_lastStart == Start::FromFile);
}

void QtSoundPlayer::play(const QString &filePath)
{
    connectServer();
    m_flowReported = false;
    m_reopened = false;
    m_awaitingSamples = false;
    m_currentPath = filePath;
    // Whatever played before is silenced.
    m_current->close();
    if (m_preloaded && m_preloaded->fits(filePath)) {
        m_lastStart = Start::Preloaded;
        startSamples();
    } else {
        m_lastStart = Start::FromFile;
        // Decoding for the preparation already: the bell waits for that one.
        if (!m_preloaded || m_preloaded->filePath() != filePath ||
            m_preloaded->state() != PreloadedSound::State::Decoding)
            decode(filePath);
        m_awaitingSamples = true;
    }
    updatePlaying();
}

void QtSoundPlayer::startSamples()
{
    // The waiting stream takes over.
    std::swap(m_waiting, m_current);
    m_waiting->close();
    if (!m_current->play(m_preloaded->pcm(), PreloadedSound::format()))
        reportFault(m_current->fault());
}

void QtSoundPlayer::onOutputFinished(PcmOutput *output)
{
    if (output == m_current.get())
        updatePlaying();
}

void QtSoundPlayer::onOutputFailed(PcmOutput *output, PcmOutput::Fault fault)
{
    if (output != m_current.get())
        return;
    // Its end was not seen, but every sample was taken: nothing is to be made up for.
    if (fault == PcmOutput::Fault::Timeout) {
        updatePlaying();
        return;
    }
    // The stream broke or took nothing (the sound server went away): once more on a new
    // stream, late rather than not heard.
    if (!m_reopened && m_preloaded && m_preloaded->state() == PreloadedSound::State::Ready &&
        m_preloaded->filePath() == m_currentPath) {
        m_reopened = true;
        if (m_current->play(m_preloaded->pcm(), PreloadedSound::format())) {
            updatePlaying();
            return;
        }
        fault = m_current->fault();
    }
    updatePlaying();
    reportFault(fault);
}

void QtSoundPlayer::reportFault(PcmOutput::Fault fault)
{
    switch (fault) {
    case PcmOutput::Fault::NoDevice:
        emit errorOccurred(QStringLiteral("没有音频输出设备"));
        break;
    case PcmOutput::Fault::OpenFailed:
        emit errorOccurred(QStringLiteral("打不开音频输出"));
        break;
    case PcmOutput::Fault::Broken:
        emit errorOccurred(QStringLiteral("音频输出中断"));
        break;
    case PcmOutput::Fault::Stalled:
        emit errorOccurred(QStringLiteral("音频输出没有接收声音"));
        break;
    case PcmOutput::Fault::Timeout:
        break;
    }
}

void QtSoundPlayer::stop()
{
    m_awaitingSamples = false;
    m_current->close();
    updatePlaying();
}

void QtSoundPlayer::restart()
{
    m_awaitingSamples = false;
    m_preloaded.reset();
    m_waiting = makeOutput();
    m_current = makeOutput();
    if (m_server) {
        const SoundServer::Lock lock(*m_server);
        m_server->renew();
    }
    updatePlaying();
}

bool QtSoundPlayer::isPlaying() const
{
    return m_playing;
}

void QtSoundPlayer::updatePlaying()
{
    // A bell waiting for its samples counts as playing already.
    const bool playing = m_current->isPlaying() || m_awaitingSamples;
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

} // namespace Korvale
