#include "espeakvoice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <cstdlib>
#include <cstring>
#include <espeak-ng/speak_lib.h>

namespace Korvale {

namespace {

// 0 until the first instance tries, then the library's rate or -1 when it failed.
int s_sampleRate = 0;
// The voice the library holds now, shared by every instance.
QString s_loadedIdentifier;

constexpr int BytesPerSample = 2;
constexpr int SinkBufferMs = 200;
constexpr int PlayOutMarginMs = 60;
constexpr int GuardMarginMs = 5000;

int collectSamples(short *wav, int count, espeak_EVENT *events)
{
    if (wav && count > 0 && events && events->user_data) {
        auto *pcm = static_cast<QByteArray *>(events->user_data);
        pcm->append(reinterpret_cast<const char *>(wav), static_cast<qsizetype>(count) * BytesPerSample);
    }
    return 0;
}

bool initialiseLibrary()
{
    if (s_sampleRate == 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        s_sampleRate = rate > 0 ? rate : -1;
        if (s_sampleRate > 0)
            espeak_SetSynthCallback(collectSamples);
    }
    return s_sampleRate > 0;
}

QStringList voiceLanguages(const char *languages)
{
    // A priority byte, then a language name and its terminating zero, repeated; an empty
    // name ends the list.
    QStringList result;
    if (!languages)
        return result;
    const char *p = languages;
    while (*p) {
        ++p;
        const size_t length = std::strlen(p);
        result.append(QString::fromUtf8(p, static_cast<qsizetype>(length)));
        p += length + 1;
    }
    return result;
}

int msFromBytes(qint64 bytes, int rate)
{
    return rate > 0 ? static_cast<int>(bytes * 1000 / (static_cast<qint64>(rate) * BytesPerSample)) : 0;
}

} // namespace

EspeakVoice::EspeakVoice(QObject *parent) : SpeechVoice(parent)
{
    m_playOut.setSingleShot(true);
    m_guard.setSingleShot(true);
    connect(&m_playOut, &QTimer::timeout, this, [this] { end(true, {}); });
    connect(&m_guard, &QTimer::timeout, this, [this] { end(false, QStringLiteral("朗读超时")); });
    connect(&m_pcm, &PcmSource::lastSampleRead, this, &EspeakVoice::onLastSampleRead);
    if (!initialiseLibrary())
        return;
    if (const espeak_VOICE **list = espeak_ListVoices(nullptr)) {
        for (; *list; ++list) {
            const espeak_VOICE *voice = *list;
            m_voices.append(VoiceEntry{QString::fromUtf8(voice->name), QString::fromUtf8(voice->identifier),
                                       voiceLanguages(voice->languages)});
        }
    }
    selectVoice(defaultVoiceIndex(m_voices));
}

EspeakVoice::~EspeakVoice()
{
    releaseSink();
}

QStringList EspeakVoice::voices() const
{
    QStringList names;
    names.reserve(m_voices.size());
    for (const VoiceEntry &voice : m_voices)
        names.append(voice.name);
    return names;
}

int EspeakVoice::defaultVoiceIndex(const QList<VoiceEntry> &voices)
{
    const QString wanted = QLatin1String(MandarinVoice);
    for (qsizetype i = 0; i < voices.size(); ++i) {
        const VoiceEntry &voice = voices.at(i);
        // Identifiers carry the family folder: "sit/cmn-Latn-pinyin".
        const QString base = voice.identifier.section(QLatin1Char('/'), -1);
        if (base.compare(wanted, Qt::CaseInsensitive) == 0 ||
            voice.languages.contains(wanted, Qt::CaseInsensitive))
            return static_cast<int>(i);
    }
    if (voices.size() > 1)
        return 1;
    return voices.isEmpty() ? -1 : 0;
}

void EspeakVoice::selectVoice(int index)
{
    if (index < 0 || index >= m_voices.size())
        return;
    m_current = index;
    loadVoice();
}

bool EspeakVoice::loadVoice()
{
    if (!isAvailable())
        return false;
    const QString identifier = m_voices.at(m_current).identifier;
    if (s_loadedIdentifier != identifier) {
        if (espeak_SetVoiceByName(identifier.toUtf8().constData()) != EE_OK)
            return false;
        s_loadedIdentifier = identifier;
    }
    espeak_SetParameter(espeakRATE, espeakRATE_NORMAL, 0);
    espeak_SetParameter(espeakVOLUME, 100, 0);
    return true;
}

bool EspeakVoice::isAvailable() const
{
    return s_sampleRate > 0 && m_current >= 0;
}

int EspeakVoice::sampleRate()
{
    return std::max(s_sampleRate, 0);
}

QByteArray EspeakVoice::synthesize(const QString &text)
{
    QByteArray pcm;
    if (!loadVoice())
        return pcm;
    const QByteArray utf8 = text.left(MaxTextLength).toUtf8();
    espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                 espeakCHARS_UTF8, nullptr, &pcm);
    espeak_Synchronize();
    limitPeak(pcm);
    return pcm;
}

void EspeakVoice::limitPeak(QByteArray &pcm)
{
    const qsizetype count = pcm.size() / BytesPerSample;
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    int peak = 0;
    for (qsizetype i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    if (peak <= PeakLimit)
        return;
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = static_cast<qint16>(static_cast<qint64>(samples[i]) * PeakLimit / peak);
}

void EspeakVoice::prepare(const QString &text)
{
    if (!isAvailable() || (text == m_preparedText && m_current == m_preparedVoice))
        return;
    m_preparedPcm = synthesize(text);
    m_preparedText = text;
    m_preparedVoice = m_current;
}

void EspeakVoice::speak(const QString &text)
{
    stop();
    m_speaking = true;
    if (!isAvailable()) {
        failLater(QStringLiteral("没有可用的语音"));
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        failLater(QStringLiteral("没有音频输出设备"));
        return;
    }
    QByteArray pcm = text == m_preparedText && m_current == m_preparedVoice && !m_preparedPcm.isEmpty()
                         ? m_preparedPcm
                         : synthesize(text);
    if (pcm.isEmpty()) {
        failLater(QStringLiteral("语音合成失败"));
        return;
    }
    const int durationMs = msFromBytes(pcm.size(), s_sampleRate);
    m_pcm.play(pcm);

    QAudioFormat format;
    format.setSampleRate(s_sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // No parent: a sink is only ever deleted later, never with this object.
    m_sink = new QAudioSink(device, format);
    m_sink->setBufferSize(static_cast<qsizetype>(s_sampleRate) * BytesPerSample * SinkBufferMs / 1000);
    m_sink->start(&m_pcm);
    if (m_sink->state() == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
        failLater(QStringLiteral("音频输出无法打开"));
        return;
    }
    connect(m_sink, &QAudioSink::stateChanged, this, &EspeakVoice::onSinkStateChanged);
    m_guard.start(durationMs + GuardMarginMs);
}

void EspeakVoice::onSinkStateChanged(QAudio::State state)
{
    if (!m_sink || !m_speaking)
        return;
    if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError)
        end(false, QStringLiteral("音频输出出错"));
}

void EspeakVoice::onLastSampleRead()
{
    if (!m_sink || !m_speaking || m_playOut.isActive())
        return;
    // What the sink has taken but not yet played is at most its buffer.
    m_playOut.start(msFromBytes(m_sink->bufferSize(), s_sampleRate) + PlayOutMarginMs);
}

void EspeakVoice::failLater(const QString &message)
{
    releaseSink();
    m_speaking = false;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, message] {
            if (generation == m_generation)
                emit failed(message);
        },
        Qt::QueuedConnection);
}

void EspeakVoice::end(bool ok, const QString &message)
{
    if (!m_speaking)
        return;
    releaseSink();
    m_speaking = false;
    if (ok)
        emit finished();
    else
        emit failed(message);
}

void EspeakVoice::stop()
{
    ++m_generation;
    releaseSink();
    m_speaking = false;
}

void EspeakVoice::releaseSink()
{
    m_playOut.stop();
    m_guard.stop();
    if (m_sink) {
        disconnect(m_sink, nullptr, this, nullptr);
        m_sink->stop();
        // Deleting a sink from inside its own signal is not safe.
        m_sink->deleteLater();
        m_sink = nullptr;
    }
    m_pcm.close();
}

} // namespace Korvale
