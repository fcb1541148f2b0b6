#pragma once

#include <QWidget>

namespace Korvale {

// WindowsMediaPlayer1: a small loudspeaker that shows whether a bell sound is playing.
class SpeakerIndicator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeakerIndicator)

public:
    explicit SpeakerIndicator(QWidget *parent = nullptr);
    ~SpeakerIndicator() override;

    bool isPlaying() const { return m_playing; }

public slots:
    void setPlaying(bool playing);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_playing = false;
};

} // namespace Korvale
