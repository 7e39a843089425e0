#pragma once

#include "agent/AssistantCommandPhase.h"
#include "support/Clock.h"
#include "ui/assistant/AssistantPanelEnvironment.h"

#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

class AgentResponseBubble;
class AgentTask;
class AgentTaskBoard;
class AssistantAvatar;
class AssistantBubbleScroll;
class AssistantCommandBubble;
class AssistantPresentation;
class QAbstractButton;
class QGraphicsOpacityEffect;
class QMenu;

// The content of the assistant panel: the face in the bottom-right corner and, above it to its left, the speech
// bubble that opens out of it with the voice command or the focused task's card. It turns the model's showsBubble
// into a timed opening and closing (the closing bubble keeps its content), reports its height and the bubble's
// presence to the panel controller, and passes clicks, the pointer and the face menu to the model and the manager.
// The region that takes clicks is the face's square and the mounted bubble; the rest of the window lets them
// through. Main thread.
class AgentTaskPanelView final : public QWidget {
    Q_OBJECT
public:
    using ContentHeightCallback = std::function<void(double height)>;
    using BubbleMountCallback = std::function<void(bool mounted)>;

    static constexpr int kTopPadding = 10;
    static constexpr int kSidePadding = 12;
    static constexpr int kBottomPadding = 14;
    static constexpr int kFaceFrame = 72;
    // The bubble's right edge stands this far left of the content's, which puts its tail above the face.
    static constexpr int kBubbleTrailing = 28;
    static constexpr int kBubblePadding = 14;
    static constexpr int kTailRoom = 12;
    // The bubble's tail reaches this far into the face's frame.
    static constexpr int kOverlap = 6;
    // Room around the bubble for its shadow, inside the region that takes clicks.
    static constexpr int kShadowMargin = 8;
    static constexpr Clock::Duration kOpenDelay = std::chrono::milliseconds(35);
    static constexpr Clock::Duration kOpenFade = std::chrono::milliseconds(220);
    static constexpr Clock::Duration kCloseFade = std::chrono::milliseconds(200);
    static constexpr Clock::Duration kUnmountDelay = std::chrono::milliseconds(220);
    static constexpr Clock::Duration kFadeFrame = std::chrono::milliseconds(15);
    static constexpr double kClosedScale = 0.9;
    static constexpr double kClosedDrop = 7;

    AgentTaskPanelView(AgentTaskBoard *manager, AssistantPresentation &presentation,
                       AssistantPanelEnvironment environment, ContentHeightCallback onContentHeight,
                       BubbleMountCallback onBubbleMount, QWidget *parent = nullptr);
    ~AgentTaskPanelView() override;

    bool bubbleVisible() const { return m_bubbleVisible; }
    bool bubbleMounted() const { return m_bubbleMounted; }
    AgentTask *displayedTask() const;
    bool displayedCommand() const { return m_displayedCommand; }
    // How far the bubble is faded in: 0 gone, 1 fully shown (opacity, scale and drop follow it).
    double bubbleProgress() const { return m_progress; }
    double contentHeight() const { return m_contentHeight; }

    AgentResponseBubble *card() const;
    AssistantCommandBubble *commandBubble() const;
    QWidget *bubble() const { return m_frame; }
    QAbstractButton *faceButton() const { return m_faceButton; }
    AssistantAvatar *avatar() const { return m_avatar; }
    // The face's menu as it opens now.
    QMenu *faceMenu();

    // The pointer entered (true) or left the bubble or the face.
    void setHovering(bool hovering);
    // Where the window takes clicks: the face's square and, while mounted, the bubble with its shadow.
    QRegion inputRegion() const { return m_inputRegion; }

Q_SIGNALS:
    void inputRegionChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Shown {
        std::optional<QString> taskID;
        AssistantCommandPhase command;
        bool showsCommand = false;
        bool operator==(const Shown &) const = default;
    };

    void modelChanged();
    void startTransition(bool open);
    void finishClose(qint64 generation);
    void setBubbleVisible(bool visible, Clock::Duration fade, bool easeOut);
    void applyProgress();
    void syncDisplayed();
    void updateContent();
    void replaceContent(QWidget *content);
    void relayout();
    void updateFace();
    void fillFaceMenu();
    void cancelTimers();
    bool reduceMotion() const { return m_env.isReduceMotion(); }

    QPointer<AgentTaskBoard> m_manager;
    QPointer<AssistantPresentation> m_presentation;
    AssistantPanelEnvironment m_env;
    ContentHeightCallback m_onContentHeight;
    BubbleMountCallback m_onBubbleMount;

    bool m_bubbleVisible = false;
    bool m_bubbleMounted = false;
    QPointer<AgentTask> m_displayedTask;
    bool m_displayedCommand = false;

    std::optional<bool> m_lastShowsBubble;
    Shown m_lastShown;
    qint64 m_transitionGeneration = 0;
    qint64 m_fadeGeneration = 0;
    QList<TimerHandle> m_timers;
    QList<TimerHandle> m_fadeSteps;
    double m_progress = 0;
    QPixmap m_snapshot;

    QWidget *m_frame = nullptr;
    QGraphicsOpacityEffect *m_frameOpacity = nullptr;
    QPointer<AssistantBubbleScroll> m_scroll;
    QPointer<AgentResponseBubble> m_card;
    QPointer<AssistantCommandBubble> m_commandBubble;
    QAbstractButton *m_faceButton = nullptr;
    AssistantAvatar *m_avatar = nullptr;
    QMenu *m_faceMenu = nullptr;

    double m_contentHeight = -1;
    QRegion m_inputRegion;
    QRect m_bubbleRect;
};
