#include "sounddecoder.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QUrl>
#include <utility>

namespace Korvale {

SoundDecoder::SoundDecoder(const QString &filePath, const QAudioFormat &format, int maxSeconds,
                           QObject *parent)
    : QObject(parent), m_filePath(filePath), m_format(format), m_maxSeconds(maxSeconds),
      m_maxBytes(static_cast<qint64>(format.sampleRate()) * format.bytesPerFrame() * maxSeconds)
{
}

SoundDecoder::~SoundDecoder()
{
    end();
}

void SoundDecoder::start()
{
    if (m_decoder || m_done)
        return;
    m_decoder = new QAudioDecoder(this);
    m_decoder->setAudioFormat(m_format);
    connect(m_decoder, &QAudioDecoder::bufferReady, this, &SoundDecoder::onBufferReady);
    connect(m_decoder, &QAudioDecoder::finished, this, &SoundDecoder::onFinished);
    connect(m_decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
            [this](QAudioDecoder::Error) { refuse(m_decoder ? m_decoder->errorString() : QString()); });
    m_decoder->setSource(QUrl::fromLocalFile(m_filePath));
    m_decoder->start();
}

void SoundDecoder::onBufferReady()
{
    if (m_done || !m_decoder)
        return;
    const QAudioBuffer buffer = m_decoder->read();
    if (!buffer.isValid())
        return;
    if (buffer.format() != m_format) {
        refuse(QStringLiteral("解码的格式不符"));
        return;
    }
    if (m_pcm.size() + buffer.byteCount() > m_maxBytes) {
        refuse(QStringLiteral("长于%1秒").arg(m_maxSeconds));
        return;
    }
    m_pcm.append(buffer.constData<char>(), buffer.byteCount());
}

void SoundDecoder::onFinished()
{
    if (m_done)
        return;
    if (m_pcm.isEmpty()) {
        refuse(QStringLiteral("没有声音数据"));
        return;
    }
    end();
    emit decoded(std::exchange(m_pcm, {}));
}

void SoundDecoder::refuse(const QString &problem)
{
    if (m_done)
        return;
    end();
    m_pcm.clear();
    emit refused(problem);
}

void SoundDecoder::end()
{
    m_done = true;
    // A decoder left at its end keeps its pipeline and threads. Deleting it from inside its
    // own signal is not safe: later, on this thread.
    if (m_decoder) {
        disconnect(m_decoder, nullptr, this, nullptr);
        m_decoder->stop();
        m_decoder->deleteLater();
        m_decoder = nullptr;
    }
}

} // namespace Korvale
