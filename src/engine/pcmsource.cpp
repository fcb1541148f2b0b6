/*
 * Hands a block of samples to a reader, then zeros for every later read, so reads always fill the
 * full request; after hold(), reads return nothing until play(). readData emits firstSampleRead
 * and lastSampleRead as those bytes go out.
 */
#include "pcmsource.h"

#include <algorithm>
#include <cstring>

namespace Korvale {

PcmSource::PcmSource(QObject *parent) : QIODevice(parent) {}

void PcmSource::openForReading()
{
    // Unbuffered: a read-ahead buffer would take the last sample long before the sink does.
    if (!isOpen())
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void PcmSource::hold()
{
    m_pcm.clear();
    m_position = 0;
    m_held = true;
    openForReading();
}

void PcmSource::play(const QByteArray &pcm)
{
    m_pcm = pcm;
    m_position = 0;
    m_held = false;
    openForReading();
    emit readyRead();
}

qint64 PcmSource::readData(char *data, qint64 maxSize)
{
    if (maxSize <= 0 || m_held)
        return 0;
    // True only while samples remain, so lastSampleRead fires once, on the read that takes the
    // last byte. For example, with 1000 bytes at position 900 and maxSize 400, 100 bytes are
    // copied and 300 zeroed.
    const bool hadSamples = !samplesRead();
    const bool first = m_position == 0;
    const qint64 samples = std::min(maxSize, m_pcm.size() - m_position);
    if (samples > 0) {
        std::memcpy(data, m_pcm.constData() + m_position, static_cast<size_t>(samples));
        m_position += samples;
    }
    std::memset(data + samples, 0, static_cast<size_t>(maxSize - samples));
    if (first && samples > 0)
        emit firstSampleRead();
    if (hadSamples && samplesRead())
        emit lastSampleRead();
    return maxSize;
}

qint64 PcmSource::writeData(const char *, qint64)
{
    return -1;
}

} // namespace Korvale
