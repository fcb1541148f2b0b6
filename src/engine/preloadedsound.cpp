#include "preloadedsound.h"

#include "sounddecoder.h"

#include <QFileInfo>
#include <QThread>

namespace Korvale {

QAudioFormat PreloadedSound::format()
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

PreloadedSound::PreloadedSound(const QString &filePath, QObject *parent)
    : QObject(parent), m_filePath(filePath), m_stamp(stampOf(filePath))
{
    if (m_stamp.size < 0) {
        // Not from inside the constructor: the owner connects first.
        QMetaObject::invokeMethod(
            this, [this] { refuse(QStringLiteral("文件不存在")); }, Qt::QueuedConnection);
        return;
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sound decoding"));
    auto *decoder = new SoundDecoder(filePath, format(), MaxSeconds);
    decoder->moveToThread(m_thread);
    m_decoder = decoder;
    connect(decoder, &SoundDecoder::decoded, this, &PreloadedSound::onDecoded);
    connect(decoder, &SoundDecoder::refused, this, &PreloadedSound::refuse);
    connect(m_thread, &QThread::started, decoder, &SoundDecoder::start);
    // The decoder goes first (a thread's end deletes what waits to be deleted), then the thread.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { refuse(QStringLiteral("解码超过 %1 秒").arg(DecodeLimitMs / 1000)); });
    m_deadline.start(DecodeLimitMs);
    m_thread->start();
}

PreloadedSound::~PreloadedSound()
{
    endDecoding();
}

PreloadedSound::Stamp PreloadedSound::stampOf(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.isFile())
        return {};
    return Stamp{info.size(), info.lastModified()};
}

bool PreloadedSound::fits(const QString &filePath) const
{
    return m_state == State::Ready && filePath == m_filePath && stampOf(filePath) == m_stamp;
}

void PreloadedSound::onDecoded(const QByteArray &pcm)
{
    if (m_state != State::Decoding)
        return;
    endDecoding();
    m_pcm = pcm;
    m_state = State::Ready;
    emit ready();
}

void PreloadedSound::refuse(const QString &problem)
{
    if (m_state != State::Decoding)
        return;
    endDecoding();
    m_state = State::Refused;
    m_problem = problem;
    m_pcm.clear();
    emit refused(problem);
}

void PreloadedSound::endDecoding()
{
    m_deadline.stop();
    if (!m_decoder)
        return;
    // Nothing waits for the decoding thread: one that hangs stays behind, alone.
    disconnect(m_decoder, nullptr, this, nullptr);
    m_decoder->deleteLater();
    m_thread->quit();
    m_decoder = nullptr;
    m_thread = nullptr;
}

} // namespace Korvale
