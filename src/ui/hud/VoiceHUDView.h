#pragma once

#include "dictation/AppController.h"
#include "input/DictationMode.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class HUDAppearanceEffect;
class QTimer;
class QVariantAnimation;
class RecordingSignals;
class ReviewCard;
class ReviewOperations;

// A canvas of pixel cells redrawn every frame while shown: the level bars or the thinking shimmer.
class PixelCanvas final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { waveBars, shimmer };
    PixelCanvas(Kind kind, QSize size, QWidget *parent = nullptr);

    QColor color = Qt::white;
    int rows = 5;
    double gap = 1.4;
    void setLevel(double level) { m_level = level; }
    double level() const { return m_level; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Kind m_kind;
    double m_level = 0;
    QTimer *m_frames;
};

// The level bars fed by the recording signals' smoothed level, white, five rows, gap 1.4.
class LiveWaveBars final : public QWidget {
    Q_OBJECT
public:
    explicit LiveWaveBars(RecordingSignals &signals, QWidget *parent = nullptr);
    PixelCanvas *canvas() const { return m_canvas; }

private:
    PixelCanvas *m_canvas;
};

// The dark pill around the HUD's contents: 14 high, padded 12 and 6, so 26 high.
class VoiceHUDCapsule final : public QWidget {
    Q_OBJECT
public:
    // content may be null (the empty pill of a hiding HUD); the capsule takes it.
    explicit VoiceHUDCapsule(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The mode's symbol and the level bars, 108 wide.
class VoiceHUDListeningContent final : public QWidget {
    Q_OBJECT
public:
    VoiceHUDListeningContent(DictationMode mode, QWidget *wave, QWidget *parent = nullptr);
};

// "sparkles" and the shimmer, 108 wide.
class VoiceHUDThinkingContent final : public QWidget {
    Q_OBJECT
public:
    explicit VoiceHUDThinkingContent(QWidget *parent = nullptr);
};

// A symbol and a one-line message (plain text, elided at the tail, at most 380 wide).
class VoiceHUDMessageRow final : public QWidget {
    Q_OBJECT
public:
    VoiceHUDMessageRow(const QString &symbol, const QString &message, QWidget *parent = nullptr);
};

// The symbol of a dictation mode.
QString voiceHUDModeSymbol(DictationMode mode);
// A white symbol at the HUD's 11-pixel size.
QWidget *voiceHUDSymbol(const QString &symbol, QWidget *parent);

// A spring easing of response seconds and damping fraction: the progress from 0 to 1 after elapsed seconds.
double springProgress(double elapsed, double response, double damping);

// What the voice HUD panel hosts: the coordinator's HUD phase as a capsule at the bottom centre, or the review
// card. It opens one event-loop turn after it is first shown, growing out of the bottom edge (scaled about the
// bottom centre from 0.42 × 0.74, 5 pixels lower and transparent, with a spring) and closes when the phase becomes
// hidden (a quick ease-in back). A change of phase while open springs the capsule from its old size to the new one.
// With reduce motion on (the application's switch, else the desktop's animations off) it stands still: every change
// shows at once.
class VoiceHUDView final : public QWidget {
    Q_OBJECT
public:
    VoiceHUDView(AppController &controller, ReviewOperations &review, std::function<bool()> reduceMotion,
                 QWidget *parent = nullptr);

    // The content's scale (horizontal, vertical), downward shift in pixels and opacity at an opening progress (0
    // collapsed, 1 open; a spring passes 1 for a moment).
    struct Appearance {
        double scaleX = 1;
        double scaleY = 1;
        double shift = 0;
        double opacity = 1;
    };
    static Appearance appearanceAt(double progress);

    bool expanded() const { return m_expanded; }
    Appearance appearance() const { return appearanceAt(m_progress); }
    // Whether the opening, closing or a change of phase is still moving.
    bool animating() const;
    // The content's frame in the view (the capsule or the card).
    QRect contentRect() const;
    QWidget *content() const { return m_content; }
    ReviewCard *reviewCard() const;

Q_SIGNALS:
    void contentRectChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void settle(const AppController::HUDPhase &phase);
    void place();

    QPointer<AppController> m_controller;
    ReviewOperations &m_review;
    std::function<bool()> m_reduceMotion;
    QWidget *m_content = nullptr;
    AppController::HUDPhase m_phase;
    bool m_expanded = false;
    bool m_shownOnce = false;
    double m_progress = 0; // 0 collapsed, 1 open
    HUDAppearanceEffect *m_effect = nullptr;
    QVariantAnimation *m_animation;
    // The change of phase: the capsule's size goes from m_morphFrom to the new content's size.
    QVariantAnimation *m_morph;
    QSize m_morphFrom;
};
