#include "preloadedsound.h"

#include "sounddecoder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <utility>

namespace Korvale {

namespace {

QBasicMutex decodingMutex;
// One thread decodes every sound, so that their samples come from one heap arena rather than
// one per thread. A thread whose decoding missed its deadline may hang: it is left behind and
// the next decoding gets a new one. The one in use is ended with the application.
QThread *decodingThread = nullptr;

// Ends the decoding thread, deleting the decoders it still holds; one that does not end in
// time is left behind, so that the program still ends.
void endDecodingThread()
{
    QThread *thread = nullptr;
    {
        const QMutexLocker lock(&decodingMutex);
        thread = std::exchange(decodingThread, nullptr);
    }
    if (!thread)
        return;
    thread->quit();
    if (thread->wait(3000))
        delete thread;
}

QThread *sharedDecodingThread()
{
    const QMutexLocker lock(&decodingMutex);
    if (!decodingThread) {
        static const bool endsWithTheApplication = [] {
            qAddPostRoutine(&endDecodingThread);
            return true;
        }();
        Q_UNUSED(endsWithTheApplication)
        decodingThread = new QThread;
        decodingThread->setObjectName(QStringLiteral("sound decoding"));
        decodingThread->start();
    }
    return decodingThread;
}

void abandonDecodingThread(QThread *thread)
{
    const QMutexLocker lock(&decodingMutex);
    if (decodingThread == thread)
        decodingThread = nullptr;
}

} // namespace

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
    m_thread = sharedDecodingThread();
    auto *decoder = new SoundDecoder(filePath, format(), MaxSeconds);
    decoder->moveToThread(m_thread);
    m_decoder = decoder;
    connect(decoder, &SoundDecoder::decoded, this, &PreloadedSound::onDecoded);
    connect(decoder, &SoundDecoder::refused, this, &PreloadedSound::refuse);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        abandonDecodingThread(m_thread);
        refuse(QStringLiteral("解码超过 %1 秒").arg(DecodeLimitMs / 1000));
    });
    m_deadline.start(DecodeLimitMs);
    QMetaObject::invokeMethod(decoder, &SoundDecoder::start, Qt::QueuedConnection);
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
    m_deadline.stop();
    if (!m_decoder)
        return;
    // Nothing waits for the decoding thread: one that hangs stays behind, alone.
    disconnect(m_decoder, nullptr, this, nullptr);
    m_decoder->deleteLater();
    m_decoder = nullptr;
    m_thread = nullptr;
}

} // namespace Korvale
