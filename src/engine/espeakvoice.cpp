/*
 * Speaks text through the espeak-ng library. Synthesis runs synchronously into a byte buffer
 * through a callback; the samples are then limited in peak, levelled and played by a PcmOutput.
 * The library's state (initialised once, its sample rate, the voice loaded) is shared by every
 * instance through file-level statics. prepare() caches the samples for a text and voice and opens
 * the output ahead; speak() reuses them when the text and voice match. Each speak ends in
 * finished() or failed(): a failure found inside speak() is queued, and a generation counter drops
 * queued failures of a speak that was stopped or superseded.
 */
#include "espeakvoice.h"

#include "loudnessmeter.h"

#include <cstdlib>
#include <cstring>
#include <espeak-ng/speak_lib.h>

namespace Korvale {

namespace {

// 0 until the first instance tries, then the library's rate or -1 when it failed.
int s_sampleRate = 0;
// The voice the library holds now, shared by every instance.
QString s_loadedIdentifier;

// Samples are 16-bit mono, as format() declares.
constexpr int BytesPerSample = 2;

// user_data is the QByteArray that synthesize() passes to espeak_Synth; returning 0 lets synthesis
// continue.
int collectSamples(short *wav, int count, espeak_EVENT *events)
{
    if (wav && count > 0 && events && events->user_data) {
        auto *pcm = static_cast<QByteArray *>(events->user_data);
        pcm->append(reinterpret_cast<const char *>(wav), static_cast<qsizetype>(count) * BytesPerSample);
    }
    return 0;
}

// Example: bytes 5, 'c','m','n', 0, then 0 give ["cmn"]: the priority byte is skipped, the name
// read, and the loop stops at the zero where the next priority byte would be.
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

} // namespace

bool EspeakVoice::initialiseLibrary()
{
    // A failed initialisation is stored as -1, so it is never tried again; synchronous output
    // hands the samples to the callback instead of playing them.
    if (s_sampleRate == 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        s_sampleRate = rate > 0 ? rate : -1;
        if (s_sampleRate > 0)
            espeak_SetSynthCallback(collectSamples);
    }
    return s_sampleRate > 0;
}

EspeakVoice::EspeakVoice(QObject *parent) : SpeechVoice(parent)
{
    // Gated on m_speaking, so a stream opened ahead by prepare() reports nothing.
    connect(&m_output, &PcmOutput::flowing, this, [this] {
        if (m_speaking)
            emit flowing();
    });
    connect(&m_output, &PcmOutput::finished, this, [this] { end(true, {}); });
    connect(&m_output, &PcmOutput::failed, this, &EspeakVoice::onOutputFailed);
    if (!initialiseLibrary())
        return;
    // The list ends with a null entry.
    if (const espeak_VOICE **list = espeak_ListVoices(nullptr)) {
        for (; *list; ++list) {
            const espeak_VOICE *voice = *list;
            m_voices.append(VoiceEntry{QString::fromUtf8(voice->name), QString::fromUtf8(voice->identifier),
                                       voiceLanguages(voice->languages)});
        }
    }
    selectVoice(defaultVoiceIndex(m_voices));
}

EspeakVoice::~EspeakVoice() = default;

QStringList EspeakVoice::voices() const
{
    QStringList names;
    names.reserve(m_voices.size());
    for (const VoiceEntry &voice : m_voices)
        names.append(voice.name);
    return names;
}

// A voice matches when the last part of its identifier, or one of its languages, equals
// MandarinVoice, ignoring case. With no match the second voice is chosen when there are at least
// two, else the only one; an empty list gives -1.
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
    // An index out of range keeps the current voice.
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
    // Compared with the shared static rather than per-instance state, so a voice loaded by another
    // instance is replaced before this one speaks.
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
    // A failed library reports 0, never -1.
    return std::max(s_sampleRate, 0);
}

QAudioFormat EspeakVoice::format()
{
    QAudioFormat format;
    format.setSampleRate(sampleRate());
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QByteArray EspeakVoice::synthesize(const QString &text)
{
    QByteArray pcm;
    if (!loadVoice())
        return pcm;
    // The text is cut to MaxTextLength characters; the length passed includes the terminating
    // zero.
    const QByteArray utf8 = text.left(MaxTextLength).toUtf8();
    espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                 espeakCHARS_UTF8, nullptr, &pcm);
    espeak_Synchronize();
    limitPeak(pcm);
    // As loud as the bells: a quiet name is raised like a quiet sound file.
    return LoudnessMeter::levelled(pcm, sampleRate(), 1, LoudnessMeter::Playback::MonoOnBothSpeakers);
}

void EspeakVoice::limitPeak(QByteArray &pcm)
{
    // Example: a peak of twice PeakLimit halves every sample; the product is taken in 64 bits so
    // it cannot overflow.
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
    if (!isAvailable())
        return;
    // Synthesis runs again only when the text or the voice changed since the last prepare.
    if (text != m_preparedText || m_current != m_preparedVoice) {
        m_preparedPcm = synthesize(text);
        m_preparedText = text;
        m_preparedVoice = m_current;
    }
    // The stream waits open for the name; one that is speaking is left alone.
    if (!m_speaking && !m_preparedPcm.isEmpty())
        m_output.open(format());
}

void EspeakVoice::speak(const QString &text)
{
    // A new generation drops any failure still queued from an earlier speak.
    ++m_generation;
    m_speaking = true;
    if (!isAvailable()) {
        failLater(QStringLiteral("没有可用的语音"));
        return;
    }
    const QByteArray pcm = text == m_preparedText && m_current == m_preparedVoice && !m_preparedPcm.isEmpty()
                               ? m_preparedPcm
                               : synthesize(text);
    if (pcm.isEmpty()) {
        failLater(QStringLiteral("语音合成失败"));
        return;
    }
    // Replaces whatever the output plays; a stream opened ahead is used as it is.
    if (!m_output.play(pcm, format())) {
        failLater(m_output.fault() == PcmOutput::Fault::NoDevice ? QStringLiteral("没有音频输出设备")
                                                                 : QStringLiteral("音频输出无法打开"));
        return;
    }
}

void EspeakVoice::onOutputFailed(PcmOutput::Fault fault)
{
    switch (fault) {
    case PcmOutput::Fault::Timeout:
        end(false, QStringLiteral("朗读超时"));
        break;
    case PcmOutput::Fault::Stalled:
        end(false, QStringLiteral("音频输出没有响应"));
        break;
    case PcmOutput::Fault::NoDevice:
        end(false, QStringLiteral("没有音频输出设备"));
        break;
    case PcmOutput::Fault::OpenFailed:
        end(false, QStringLiteral("音频输出无法打开"));
        break;
    default:
        end(false, QStringLiteral("音频输出出错"));
        break;
    }
}

// Queued so failed() never arrives inside the speak() call; the output is closed and speaking
// cleared at once.
void EspeakVoice::failLater(const QString &message)
{
    m_output.close();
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
    // Without a speak in progress nothing is emitted, so a stream that finishes or fails after
    // stop() or failLater() stays silent.
    if (!m_speaking)
        return;
    m_speaking = false;
    if (ok)
        emit finished();
    else
        emit failed(message);
}

void EspeakVoice::stop()
{
    // The new generation also cancels a failure queued by failLater().
    ++m_generation;
    // A stream held open for the next name stays; only speaking is silenced.
    if (m_speaking)
        m_output.close();
    m_speaking = false;
}

} // namespace Korvale
