#pragma once

#include <QByteArray>
#include <QIODevice>

namespace Korvale {

// Hands out the samples, then silence for as long as it is read. The audio sink never
// finds the source at its end, so it never asks the sound server to drain the stream: that
// request holds the sink's address and its answer may arrive after the sink is deleted.
// Where the samples end is reported instead, when the last of them is read.
// Held, it hands out nothing at all: a sink reading it stops asking and queues no
// silence, so the first sample of a later play() is the next thing the stream plays.
class PcmSource final : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PcmSource)

public:
    explicit PcmSource(QObject *parent = nullptr);

    // Opens the device with nothing to hand out until play().
    void hold();
    // Replaces the samples and hands them out from their start; a sink that stopped asking
    // while held is told to read again.
    void play(const QByteArray &pcm);
    bool isHeld() const { return m_held; }
    bool isSequential() const override { return true; }
    // Asked when the stream runs short on a busy machine: never the end.
    bool atEnd() const override { return !isOpen(); }
    // True once every sample has been read.
    bool samplesRead() const { return !m_held && m_position >= m_pcm.size(); }
    // Bytes of the samples read so far.
    qint64 position() const { return m_position; }

signals:
    // The sink has taken the first of the samples given to play().
    void firstSampleRead();
    void lastSampleRead();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void openForReading();

    QByteArray m_pcm;
    qint64 m_position = 0;
    bool m_held = false;
};

} // namespace Korvale
