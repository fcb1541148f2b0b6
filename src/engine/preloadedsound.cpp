#include "preloadedsound.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QFileInfo>
#include <QUrl>

namespace Korvale {

namespace {

qint64 maxBytes()
{
    const QAudioFormat format = PreloadedSound::format();
    return static_cast<qint64>(format.sampleRate()) * format.bytesPerFrame() * PreloadedSound::MaxSeconds;
}

} // namespace

void PreloadedSound::DecoderDeleter::operator()(QAudioDecoder *decoder) const
{
    decoder->deleteLater();
}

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
    connect(&m_leveller, &LoudnessLeveller::levelled, this, [this](const QByteArray &pcm, double gain) {
        // A stream that plays the samples now keeps its own copy of them.
        m_pcm = pcm;
        m_gain = gain;
        m_levelled = true;
        emit levelled();
    });
    if (m_stamp.size < 0) {
        // Not from inside the constructor: the owner connects first.
        QMetaObject::invokeMethod(
            this, [this] { refuse(QStringLiteral("文件不存在")); }, Qt::QueuedConnection);
        return;
    }
    m_decoder.reset(new QAudioDecoder);
    m_decoder->setAudioFormat(format());
    connect(m_decoder.get(), &QAudioDecoder::bufferReady, this, &PreloadedSound::onBufferReady);
    connect(m_decoder.get(), &QAudioDecoder::finished, this, &PreloadedSound::onFinished);
    connect(m_decoder.get(), qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
            [this](QAudioDecoder::Error) { refuse(m_decoder ? m_decoder->errorString() : QString()); });
    m_decoder->setSource(QUrl::fromLocalFile(filePath));
    m_decoder->start();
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

void PreloadedSound::onBufferReady()
{
    if (m_state != State::Decoding || !m_decoder)
        return;
    const QAudioBuffer buffer = m_decoder->read();
    if (!buffer.isValid())
        return;
    if (buffer.format() != format()) {
        refuse(QStringLiteral("解码的格式不符"));
        return;
    }
    if (m_pcm.size() + buffer.byteCount() > maxBytes()) {
        refuse(QStringLiteral("长于%1秒").arg(MaxSeconds));
        return;
    }
    m_pcm.append(buffer.constData<char>(), buffer.byteCount());
}

void PreloadedSound::onFinished()
{
    if (m_state != State::Decoding)
        return;
    if (m_pcm.isEmpty()) {
        refuse(QStringLiteral("没有声音数据"));
        return;
    }
    endDecoding();
    m_state = State::Ready;
    m_leveller.start({m_filePath, m_stamp.size, m_stamp.modified}, m_pcm, format().sampleRate(),
                     format().channelCount());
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
    // A decoder left at its end keeps its pipeline and threads.
    if (m_decoder) {
        disconnect(m_decoder.get(), nullptr, this, nullptr);
        m_decoder->stop();
        m_decoder.reset();
    }
}

} // namespace Korvale
