#pragma once

#include <QWidget>

class QLabel;
class RecordingSignals;

// The input-level meter of the microphone test: a bar filling from the leading edge with the published level (not
// clamped; above 1 reads as full) in the text colour, and a 60-wide caption telling whether the microphone hears
// anything. It redraws at every published level and keeps no history. Main thread.
class MicTestLevel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCaptionWidth = 60;
    static constexpr int kBarHeight = 6;
    // Strictly above this level counts as sound. A float, as the level is: the double 0.05 lies below 0.05f and
    // would call a level of exactly 0.05 sound.
    static constexpr float kSoundLevel = 0.05f;

    explicit MicTestLevel(RecordingSignals &signals, QWidget *parent = nullptr);

    static QString caption(float level);

    QWidget *bar() const { return m_bar; }
    QLabel *captionLabel() const { return m_caption; }

private:
    void follow(float level);

    QWidget *m_bar;
    QLabel *m_caption;
};
