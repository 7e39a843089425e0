#include "ui/main-window/components/TailElidedLabel.h"

#include <QFontMetricsF>
#include <QResizeEvent>

#include <cmath>

TailElidedLabel::TailElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
    , m_fullText(text)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
}

QSize TailElidedLabel::sizeHint() const
{
    // Rounded up: at the width of the rounded advance a text a fraction wider would be cut.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_fullText))), QLabel::sizeHint().height()};
}

void TailElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, event->size().width()));
}

#include "moc_TailElidedLabel.cpp"
