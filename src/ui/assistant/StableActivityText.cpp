/*
 * Shows a sentence and replaces it only once a new one has held still. setText() stores the wanted
 * text and restart() swaps the pending settle() coroutine for a new one; if its sleep ends
 * uncancelled, showSettled() makes the text visible and may start the fade. Painting and
 * height-for-width both go through drawLines(), so the measured height follows the same line
 * breaks as the drawing.
 */
#include "ui/assistant/StableActivityText.h"

#include "support/AppError.h"
#include "ui/TextStyles.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

StableActivityText::StableActivityText(Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_fade.setDuration(kFadeMs);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

StableActivityText::~StableActivityText()
{
    m_task.cancel();
}

void StableActivityText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Needed already here, because until a text has settled shownText() returns the wanted one and
    // the height depends on it.
    updateGeometry();
    update();
    restart();
}

void StableActivityText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    restart();
}

void StableActivityText::restart()
{
    // Cancelling the pending wait is what makes the last text win. With a sentence already
    // visible, a text set at 0 ms and another at 100 ms lead to the second appearing at 350 ms,
    // and the first is never shown.
    m_task.cancel();
    QPointer<StableActivityText> self(this);
    Clock *clock = &m_clock;
    const QString text = m_text;
    m_task = TaskHandle::start([self, clock, text](CancelToken token) { return settle(self, clock, text, token); });
}

QCoro::Task<void> StableActivityText::settle(QPointer<StableActivityText> self, Clock *clock, QString text,
                                             CancelToken token)
{
    if (!self)
        co_return;
    // The first text needs no wait; later ones must hold still first.
    if (!self->m_visibleText.isEmpty())
        co_await clock->sleep(kSettle, token);
    // During the sleep the widget may have been destroyed or a newer text may have cancelled this
    // wait.
    if (!self || token.isCancelled())
        co_return;
    self->showSettled(text);
}

void StableActivityText::showSettled(const QString &text)
{
    // Reached when the text changed and returned to the visible one before settling, or when the
    // widget is shown again; neither starts a fade.
    if (text == m_visibleText)
        return;
    // Must be read before the visible text is overwritten. While nothing is visible yet it yields
    // the wanted text, which equals the new one, so the first sentence appears without a fade.
    m_previousText = shownText();
    m_visibleText = text;
    m_fade.stop();
    if (!m_reduceMotion && !m_previousText.isEmpty() && m_previousText != text)
        m_fade.start();
    updateGeometry();
    update();
    Q_EMIT visibleTextChanged(text);
}

QFont StableActivityText::font14() const
{
    return textFont(kFontSize);
}

double StableActivityText::drawLines(QPainter *painter, const QString &text, double width, double opacity) const
{
    // Line breaks of the text break lines here too; QTextLayout only breaks at Unicode line separators.
    QString laidOut = text;
    // Replaces one character by one, so the line positions found by the layout index this string
    // directly.
    laidOut.replace(u'\n', QChar::LineSeparator);
    const QFont font = font14();
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    QTextLine last;
    for (int i = 0; i < kMaxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        last = line;
    }
    layout.endLayout();
    // Without a painter the call only measures, which is how heightForWidth() uses it.
    if (!painter)
        return y;

    painter->save();
    painter->setOpacity(opacity);
    painter->setPen(QColor(255, 255, 255, int(std::lround(0.94 * 255))));
    painter->setFont(font);
    // Text remains beyond the last line laid out: if the second line ends at character 50 of 60,
    // it is drawn elided.
    const bool cut = last.isValid() && last.textStart() + last.textLength() < laidOut.size();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (cut && line.lineNumber() == last.lineNumber()) {
            // The rest of a text too long for two lines ends in an ellipsis on the second.
            QString rest = laidOut.mid(last.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            const QString elided = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            painter->drawText(QPointF(0, line.y() + line.ascent()), elided);
        } else {
            line.draw(painter, QPointF(0, 0));
        }
    }
    painter->restore();
    return y;
}

QSize StableActivityText::sizeHint() const
{
    return QSize(240, heightForWidth(240));
}

int StableActivityText::heightForWidth(int width) const
{
    // A single space stands in for an empty text, so the widget keeps the height of one line
    // instead of collapsing. The width is held at 1 or more.
    return int(std::ceil(
        drawLines(nullptr, shownText().isEmpty() ? QStringLiteral(" ") : shownText(), std::max(1, width), 1)));
}

void StableActivityText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isFading()) {
        const double progress = m_fade.currentValue().toDouble();
        // The two opacities add up to 1: at progress 0.25 the old sentence is drawn at 0.75 and
        // the new one at 0.25, both from the top edge.
        drawLines(&painter, m_previousText, width(), 1 - progress);
        drawLines(&painter, shownText(), width(), progress);
        return;
    }
    drawLines(&painter, shownText(), width(), 1);
}

#include "moc_StableActivityText.cpp"
