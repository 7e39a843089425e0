/*
 * Builds a one-row note with a symbol and a wrapping text, and paints the tinted box behind them
 * itself, since a plain QWidget draws no background of its own here.
 */
#include "ui/onboarding/OnboardingNotice.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

OnboardingNotice::OnboardingNotice(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    auto *symbol = symbolLabel(QStringLiteral("info.circle"), secondaryColor(this), 12, this);
    // Top alignment keeps the symbol beside the first line when the text wraps to several.
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_text = styledLabel(text, textFont(11), secondaryColor(this), this);
    m_text->setWordWrap(true);
    m_text->setObjectName(QStringLiteral("onboarding.notice.text"));
    row->addWidget(m_text, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The child labels paint after this, so the box stays behind them.
void OnboardingNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primaryColor(this), 0.045));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

#include "moc_OnboardingNotice.cpp"
