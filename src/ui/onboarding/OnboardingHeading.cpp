#include "ui/onboarding/OnboardingHeading.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// The longest closing stretch kept whole, in characters: a longer one may break as any text does.
constexpr qsizetype kLongestKeptTogether = 12;
// Where there is no pause to break at, this many closing characters stay together.
constexpr qsizetype kShortestLastLine = 4;

// The paragraph with its closing stretch bound into one unbreakable piece by word joiners (U+2060, drawn as nothing):
// the stretch after its last pause (a comma, an enumeration comma, a semicolon or a colon), or its last few
// characters. A detail that wraps then breaks before that stretch, at the pause, and never leaves a character or two
// alone on its last line ("下。"), whatever the font's size and the column's width.
QString keepingTheCloseTogether(const QString &paragraph)
{
    static const QString pauses = QStringLiteral("，、；：,;:");
    qsizetype start = -1;
    for (qsizetype i = paragraph.size() - 2; i >= 0; --i) {
        if (pauses.contains(paragraph.at(i))) {
            start = i + 1;
            break;
        }
    }
    if (start < 0 || paragraph.size() - start > kLongestKeptTogether)
        start = std::max<qsizetype>(0, paragraph.size() - kShortestLastLine);
    QString kept = paragraph.left(start);
    for (qsizetype i = start; i < paragraph.size(); ++i) {
        const QChar c = paragraph.at(i);
        // Never inside a surrogate pair, and spaces stay places to break.
        if (i > start && !c.isLowSurrogate() && !c.isSpace() && !paragraph.at(i - 1).isSpace())
            kept += QChar(0x2060);
        kept += c;
    }
    return kept;
}

} // namespace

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
        QStringList paragraphs = detail.split(QLatin1Char('\n'));
        for (QString &paragraph : paragraphs)
            paragraph = keepingTheCloseTogether(paragraph).toHtmlEscaped();
        m_detail->setText(QStringLiteral("<div style=\"line-height:%1px\">%2</div>")
                              .arg(m_detail->fontMetrics().height() + 5)
                              .arg(paragraphs.join(QStringLiteral("<br>"))));
        m_detail->setAccessibleName(detail);
        m_detail->setObjectName(QStringLiteral("onboarding.heading.detail"));
        m_detail->setWordWrap(true);
        column->addWidget(m_detail);
    }
}

#include "moc_OnboardingHeading.cpp"
