/*
 * Draws the assistant's face with a small check badge over its top left corner. The constructor
 * fixes the size and place of both children; after that, voice levels reach the face through a
 * signal, while expression, style and motion come through setters that pass on only real changes.
 * Whether the badge is on is kept in the badge widget's own hidden flag.
 */
#include "ui/assistant/AssistantAvatar.h"

#include "agent/AssistantAudioLevel.h"
#include "ui/IconRegistry.h"
#include "ui/assistant/AgentFace.h"

#include <QPainter>

namespace {

// A lime check on a black disc.
class DoneBadge final : public QWidget {
public:
    explicit DoneBadge(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("assistantDoneBadge"));
        setFixedSize(AssistantAvatar::kBadgeSize, AssistantAvatar::kBadgeSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 230));
        p.drawEllipse(rect());
        // Integer division puts the mark at (15 - 8) / 2 = 3, which leaves 3 pixels at the left
        // and top and 4 at the right and bottom.
        const int mark = 8;
        p.drawPixmap((width() - mark) / 2, (height() - mark) / 2,
                     IconRegistry::drawSymbol(QStringLiteral("checkmark"), AgentFace::lime, mark));
    }
};

} // namespace

AssistantAvatar::AssistantAvatar(AssistantAudioLevel &audio, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_face(new AgentFace(clock, this))
    , m_badge(new DoneBadge(this))
    , m_audio(&audio)
{
    setObjectName(QStringLiteral("assistantAvatar"));
    setFixedSize(kFrame, kFrame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_face->setObjectName(QStringLiteral("assistantFace"));
    m_face->setDiameter(kDiameter);
    m_face->setGeometry(0, 0, kFrame, kFrame);
    m_face->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The signal brings later levels only, so the face takes the current one here.
    m_face->setLevel(audio.level());
    connect(&audio, &AssistantAudioLevel::levelChanged, m_face, [this](float level) { m_face->setLevel(level); });
    m_badge->move(kBadgeInset, kBadgeInset);
    m_badge->hide();
    m_badge->raise();
}

void AssistantAvatar::setExpression(AgentFaceExpression expression)
{
    if (m_face->expression() != expression)
        m_face->setExpression(expression);
}

void AssistantAvatar::setStyle(AgentFaceStyle style)
{
    if (m_face->style() != style)
        m_face->setStyle(style);
}

void AssistantAvatar::setReduceMotion(bool on)
{
    if (m_face->reduceMotion() != on)
        m_face->setReduceMotion(on);
}

void AssistantAvatar::setShowsDoneBadge(bool on)
{
    m_badge->setVisible(on);
}

bool AssistantAvatar::showsDoneBadge() const
{
    // isHidden() reads the badge's own flag; isVisible() would also be false while the avatar or
    // its window is off screen.
    return !m_badge->isHidden();
}

#include "moc_AssistantAvatar.cpp"
