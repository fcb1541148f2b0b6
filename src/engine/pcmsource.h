#pragma once

#include <QByteArray>
#include <QIODevice>

namespace Korvale {

// Hands out the samples, then silence for as long as it is read. The audio sink never
// finds the source at its end, so it never asks the sound server to drain the stream: that
// request holds the sink's address and its answer may arrive after the sink is deleted.
// Where the samples end is reported instead, when the last of them is read.
class PcmSource final : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PcmSource)

public:
    explicit PcmSource(QObject *parent = nullptr);

    // Replaces the samples and opens the device at their start.
    void play(const QByteArray &pcm);
    bool isSequential() const override { return true; }
    // Asked when the stream runs short on a busy machine: never the end.
    bool atEnd() const override { return !isOpen(); }
    // True once every sample has been read.
    bool samplesRead() const { return m_position >= m_pcm.size(); }

signals:
    void lastSampleRead();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_pcm;
    qint64 m_position = 0;
};

} // namespace Korvale
