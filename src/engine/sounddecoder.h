#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

namespace Korvale {

// Decodes one mp3 file into memory in one fixed format (16-bit samples; mono is spread to both
// channels, another sample rate is resampled). It is meant for a thread of its own, beside the
// bells'. libmpg123 reads the file itself: no media framework, no sound server and no
// thread of its own are involved, so nothing here waits for anything but the file.
class SoundDecoder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoundDecoder)

public:
    SoundDecoder(const QString &filePath, const QAudioFormat &format, int maxSeconds,
                 QObject *parent = nullptr);
    ~SoundDecoder() override;

    // Decodes; decoded() or refused() follows once, before it returns.
    void start();

signals:
    void decoded(const QByteArray &pcm);
    void refused(const QString &problem);

private:
    QString m_filePath;
    QAudioFormat m_format;
    int m_maxSeconds;
    bool m_done = false;
};

} // namespace Korvale
