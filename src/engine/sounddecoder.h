#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

class QAudioDecoder;

namespace Korvale {

// Decodes one sound file into memory in one fixed format. It is meant for a thread of its
// own: a decoding that hangs in the media back end holds up that thread, never a bell's.
class SoundDecoder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoundDecoder)

public:
    SoundDecoder(const QString &filePath, const QAudioFormat &format, int maxSeconds,
                 QObject *parent = nullptr);
    ~SoundDecoder() override;

    // Begins decoding; decoded() or refused() follows once.
    void start();

signals:
    void decoded(const QByteArray &pcm);
    void refused(const QString &problem);

private:
    void onBufferReady();
    void onFinished();
    void refuse(const QString &problem);
    void end();

    QString m_filePath;
    QAudioFormat m_format;
    int m_maxSeconds;
    qint64 m_maxBytes;
    QByteArray m_pcm;
    QAudioDecoder *m_decoder = nullptr;
    bool m_done = false;
};

} // namespace Korvale
