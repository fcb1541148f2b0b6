#pragma once

#include <QWidget>

namespace Korvale {

// A small loudspeaker beside the grid that shows whether a bell sound is playing,
// and a red mark while the last bell had a problem that nobody has looked at yet.
class SpeakerIndicator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeakerIndicator)

public:
    explicit SpeakerIndicator(QWidget *parent = nullptr);
    ~SpeakerIndicator() override;

    bool isPlaying() const { return m_playing; }
    bool hasProblem() const { return !m_problem.isEmpty(); }
    QString problem() const { return m_problem; }

public slots:
    void setPlaying(bool playing);
    // The reason goes into the tool tip; an empty reason takes the mark away.
    void setProblem(const QString &reason);

signals:
    // The red mark came or went.
    void problemChanged(bool problem);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateToolTip();

    bool m_playing = false;
    QString m_problem;
};

} // namespace Korvale
