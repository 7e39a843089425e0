#pragma once

#include "agent/AgentFaceExpression.h"

#include <QPointer>
#include <QWidget>

class AgentFace;
class AssistantAudioLevel;
class Clock;

// The face of the assistant panel: the animated face at 44 points in its 72-point frame, following the voice
// level, with the small done badge at its top left when a finished task's result was folded away. It takes no
// input itself; the panel's face button around it does. Main thread.
class AssistantAvatar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrame = 72;
    static constexpr double kDiameter = 44;
    static constexpr int kBadgeSize = 15;
    static constexpr int kBadgeInset = 7;

    AssistantAvatar(AssistantAudioLevel &audio, Clock &clock, QWidget *parent = nullptr);

    AgentFace *face() const { return m_face; }
    void setExpression(AgentFaceExpression expression);
    void setStyle(AgentFaceStyle style);
    void setReduceMotion(bool on);
    void setShowsDoneBadge(bool on);
    bool showsDoneBadge() const;

private:
    AgentFace *m_face;
    QWidget *m_badge;
    QPointer<AssistantAudioLevel> m_audio;
};
