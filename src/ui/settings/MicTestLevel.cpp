/*
 * Shows a live input level as a bar beside a short caption. Each levelChanged from the recording
 * signals arrives in follow, which hands the same raw value to both; the constructor also calls
 * follow once, so the widget is right before the first signal. Only the painting clamps the level,
 * so the caption's threshold is tested against the value as published.
 */
#include "ui/settings/MicTestLevel.h"

#include "dictation/RecordingSignals.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// A thin rounded track in the faint text colour with the level filled over it in the text colour.
class LevelBar final : public QWidget {
public:
    explicit LevelBar(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("quillon.dictation.microphone.level.bar"));
        setFixedHeight(MicTestLevel::kBarHeight);
        setMinimumWidth(80);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setLevel(float level)
    {
        m_level = level;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = rect();
        const qreal radius = track.height() / 2;
        QPainterPath shape;
        shape.addRoundedRect(track, radius, radius);
        const QColor ink = primaryColor(this);
        p.fillPath(shape, withOpacity(ink, 0.15));
        // Keeps the fill inside the track: a level of 1.7 fills all of it, and -0.2 leaves only
        // the faint track.
        const qreal fraction = std::clamp(qreal(m_level), qreal(0), qreal(1));
        if (fraction <= 0)
            return;
        QRectF filled = track;
        filled.setWidth(track.width() * fraction);
        if (layoutDirection() == Qt::RightToLeft)
            filled.moveRight(track.right());
        // Clips the whole rounded shape instead of filling a narrower one, so the bar's end keeps
        // its curve at low levels: on a track 200 wide, a level of 0.01 paints a sliver 2 wide cut
        // from the round end.
        p.setClipRect(filled);
        p.fillPath(shape, ink);
    }

private:
    float m_level = 0.0f;
};

} // namespace

MicTestLevel::MicTestLevel(RecordingSignals &signals, QWidget *parent)
    : QWidget(parent)
    , m_bar(new LevelBar(this))
    , m_caption(new QLabel(this))
{
    setObjectName(QStringLiteral("quillon.dictation.microphone.level"));
    m_caption->setObjectName(QStringLiteral("quillon.dictation.microphone.level.caption"));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setFont(textFont(TextStyle::caption));
    // A fixed width keeps the bar from changing length when the caption switches text.
    m_caption->setFixedWidth(kCaptionWidth);
    m_caption->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setPaletteInk(m_caption, QPalette::WindowText, secondaryColor(this));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_bar, 1, Qt::AlignVCenter);
    row->addWidget(m_caption);

    connect(&signals, &RecordingSignals::levelChanged, this, &MicTestLevel::follow);
    follow(signals.level());
}

QString MicTestLevel::caption(float level)
{
    return level > kSoundLevel ? QStringLiteral("收音正常") : QStringLiteral("请说话…");
}

void MicTestLevel::follow(float level)
{
    // LevelBar is local to this file, so the header holds a plain QWidget pointer; the cast holds
    // because only the constructor sets m_bar, and to a LevelBar.
    static_cast<LevelBar *>(m_bar)->setLevel(level);
    m_caption->setText(caption(level));
}

#include "moc_MicTestLevel.cpp"
