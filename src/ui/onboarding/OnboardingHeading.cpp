#include "ui/onboarding/OnboardingHeading.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QLabel>
#include <QVBoxLayout>

OnboardingHeading::OnboardingHeading(const QString &title, const QString &detail, const std::optional<QString> &eyebrow,
                                     QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(13);
    if (eyebrow) {
        QFont font = textFont(11, QFont::Medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        m_eyebrow = styledLabel(*eyebrow, font, secondaryColor(this), this);
        m_eyebrow->setObjectName(QStringLiteral("onboarding.heading.eyebrow"));
        column->addWidget(m_eyebrow);
    }
    m_title = styledLabel(title, textFont(26, QFont::Bold), primaryColor(this), this);
    m_title->setObjectName(QStringLiteral("onboarding.heading.title"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    if (!detail.isEmpty()) {
        // Five points between the lines of the detail, as the design asks.
        m_detail = styledLabel(QString(), textFont(13), secondaryColor(this), this);
        m_detail->setTextFormat(Qt::RichText);
        m_detail->setText(QStringLiteral("<div style=\"line-height:%1px\">%2</div>")
                              .arg(m_detail->fontMetrics().height() + 5)
                              .arg(detail.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
        m_detail->setAccessibleName(detail);
        m_detail->setObjectName(QStringLiteral("onboarding.heading.detail"));
        m_detail->setWordWrap(true);
        column->addWidget(m_detail);
    }
}

#include "moc_OnboardingHeading.cpp"
