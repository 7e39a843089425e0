#include "ui/assistant/AssistantBubbleScroll.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

AssistantBubbleScroll::AssistantBubbleScroll(QWidget *content, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bubble has no chrome: content that fits shows no bar at all, taller content a thin light one on the dark
    // bubble instead of the desktop's native bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    setWidgetResizable(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    setFixedHeight(kInitialHeight);
}

bool AssistantBubbleScroll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        measure();
    return QScrollArea::eventFilter(watched, event);
}

void AssistantBubbleScroll::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    measure();
}

void AssistantBubbleScroll::measure()
{
    QWidget *content = widget();
    if (!content)
        return;
    // The height the content wants at the full width, not the height the scroll area stretched it to.
    const int width = std::max(1, this->width() - 2 * frameWidth());
    int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
    if (wanted < 0)
        wanted = content->sizeHint().height();
    m_contentHeight = std::max(0, wanted);
    const int fixed = std::min(m_contentHeight, kMaxHeight);
    setVerticalScrollBarPolicy(m_contentHeight > kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Only a change resizes: the resize measures again and would loop otherwise.
    if (fixed != height())
        setFixedHeight(fixed);
}

#include "moc_AssistantBubbleScroll.cpp"
