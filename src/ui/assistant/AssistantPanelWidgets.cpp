/*
 * Provides the plain-text labels, one-line buttons and symbol labels the assistant panel is built
 * from, together with the fonts and palette colours they use. PanelLabel passes its size hints and
 * height-for-width through one line limit, so layouts and the label's maximum height follow the
 * same rule. PlainTextButton paints itself and measures its text with the same newline handling it
 * draws with. stopOrCloseOnTrigger() connects a menu action to the task board and holds both board
 * and task weakly until the queued call runs.
 */
#include "ui/assistant/AssistantPanelWidgets.h"

#include "agent/AgentTask.h"
#include "agent/AgentTaskBoard.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"

#include <QAction>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QStyle>

#include <algorithm>

namespace AssistantPanelStyle {

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = withCjkFamily(QFont());
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospaceFont(int pixelSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font stays first in the list, so the CJK family only supplies glyphs the
    // first one lacks.
    f.setFamilies({f.family(), QStringLiteral("Noto Sans Mono CJK SC")});
    f.setPixelSize(pixelSize);
    return f;
}

QColor white(double opacity)
{
    QColor c(255, 255, 255);
    c.setAlphaF(float(opacity));
    return c;
}

QColor bubbleFill()
{
    return QColor::fromRgbF(0.075f, 0.08f, 0.07f);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Different widgets draw their text with different roles: labels use WindowText, buttons
    // ButtonText, text views Text. Setting the three together lets one helper serve them, and
    // starting from the widget's own palette keeps its other roles.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

QString plainToolTip(const QString &text)
{
    // Qt guesses markup from the text itself; an explicit rich-text wrapper around the escaped text shows it as is.
    QString escaped = text.toHtmlEscaped();
    // This must follow the escaping, or the inserted breaks would themselves be escaped and shown
    // as letters. For example "a<b", a newline and "c" become "a&lt;b<br>c".
    escaped.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

} // namespace AssistantPanelStyle

void stopOrCloseOnTrigger(QAction *action, AgentTaskBoard *manager, AgentTask *task)
{
    QPointer<AgentTaskBoard> board(manager);
    QPointer<AgentTask> target(task);
    // The choice is fixed when the action is connected, not when it fires. A task that ends while
    // the menu is open therefore still gets cancel(), so an entry offered as a stop never closes
    // the card.
    const bool running = task && task->status().isRunning();
    // The action is both sender and context, so a queued call is dropped if the action is
    // destroyed first. It has to outlive the turn in which it fires.
    QObject::connect(
        action, &QAction::triggered, action,
        [board, target, running] {
            if (!board || !target)
                return;
            if (running)
                board->cancel(target.data());
            else
                board->dismissTask(target.data());
        },
        Qt::QueuedConnection);
}

PanelLabel::PanelLabel(const QString &objectName, int pixelSize, const QColor &color, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(AssistantPanelStyle::font(pixelSize));
    AssistantPanelStyle::setTextColor(this, color);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PanelLabel::setMaxLines(int lines)
{
    m_maxLines = std::max(0, lines);
    // Passing the largest widget height through limit() leaves just the line bound. It is computed
    // from the font at this moment, whereas the size hints read the font afresh, so a later font
    // change needs another call here.
    setMaximumHeight(m_maxLines > 0 ? limit(QWIDGETSIZE_MAX) : QWIDGETSIZE_MAX);
    updateGeometry();
}

void PanelLabel::setSelectable(bool on)
{
    setTextInteractionFlags(on ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    setCursor(on ? Qt::IBeamCursor : Qt::ArrowCursor);
}

int PanelLabel::limit(int height) const
{
    if (m_maxLines <= 0)
        return height;
    const QFontMetrics metrics(font());
    // With a line spacing of 15, three lines cap the height at 46. Shorter text keeps its own
    // height.
    return std::min(height, m_maxLines * metrics.lineSpacing() + 1);
}

QSize PanelLabel::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    size.setHeight(limit(size.height()));
    return size;
}

QSize PanelLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    size.setHeight(limit(size.height()));
    // A wrapping label may shrink to any width; its height follows heightForWidth.
    size.setWidth(0);
    return size;
}

int PanelLabel::heightForWidth(int width) const
{
    // A result of -1, which QLabel uses for no height-for-width, passes through the limit
    // unchanged.
    return limit(QLabel::heightForWidth(width));
}

PlainTextButton::PlainTextButton(const QString &objectName, int pixelSize, const QColor &color, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setObjectName(objectName);
    setFont(AssistantPanelStyle::font(pixelSize));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint when the pointer enters or leaves; paintEvent() relies on that to brighten
    // the label and dim it again.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void PlainTextButton::setElideMode(Qt::TextElideMode mode)
{
    if (m_elide == mode)
        return;
    m_elide = mode;
    update();
}

void PlainTextButton::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void PlainTextButton::setFillsWidth(bool on)
{
    m_fills = on;
    setSizePolicy(on ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    updateGeometry();
}

QString PlainTextButton::displayedText() const
{
    QString line = text();
    line.replace(u'\n', u' ');
    return fontMetrics().elidedText(line, m_elide, width());
}

QSize PlainTextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    QString line = text();
    line.replace(u'\n', u' ');
    // The two extra pixels of width make up for the one-pixel inset paintEvent() leaves on each
    // side.
    return QSize(metrics.horizontalAdvance(line) + 2, metrics.height() + 2);
}

QSize PlainTextButton::minimumSizeHint() const
{
    // A filling button may shrink to nothing and elide its text. Otherwise the full text width is
    // the minimum, so a layout that respects it does not cut the label.
    return QSize(m_fills ? 0 : sizeHint().width(), sizeHint().height());
}

void PlainTextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QColor color = m_color;
    // Adds 0.15 to the opacity, capped at opaque: 0.5 becomes 0.65, while 0.94 becomes 1.
    if (underMouse() || isDown())
        color.setAlphaF(std::min(1.0f, color.alphaF() + 0.15f));
    p.setPen(color);
    p.setFont(font());
    // Without the TextShowMnemonic flag an ampersand in the text is drawn as it stands.
    p.drawText(rect().adjusted(1, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedText());
}

SymbolLabel::SymbolLabel(const QString &objectName, int symbolSize, QSize frame, QWidget *parent)
    : QLabel(parent)
    , m_symbolSize(symbolSize)
{
    setObjectName(objectName);
    setFixedSize(frame);
    setAlignment(Qt::AlignCenter);
}

void SymbolLabel::setSymbol(const QString &symbol, const QColor &color)
{
    // The pixmap is drawn again only when the symbol or colour differs, so callers may repeat the
    // same values on each refresh.
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    setAccessibleName(symbol);
    setPixmap(IconRegistry::drawSymbol(symbol, color, m_symbolSize));
}

#include "moc_AssistantPanelWidgets.cpp"
