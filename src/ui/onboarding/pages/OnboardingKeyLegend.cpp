/*
 * Shows what the keys of the device do. The constructor builds two rows through keyRow(), which
 * returns the hint label it leaves empty, and adds a fixed line for the power key. refresh()
 * writes the hints from the settings, once at the start and again on every settings change.
 */
#include "ui/onboarding/pages/OnboardingKeyLegend.h"

#include "support/Settings.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/main-window/components/DeviceKeyMark.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingAccent.h"
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The key's glyph (22 × 22, dark) on a 34-point disc of the onboarding accent.
class KeyBadge final : public QWidget {
public:
    KeyBadge(DeviceKey key, QWidget *parent)
        : QWidget(parent)
        , m_key(key)
    {
        // The fixed size is what makes the ellipse over rect() a true circle.
        setFixedSize(34, 34);
        setAccessibleName(DeviceKeyMark::label(key));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(onboardingAccent());
        painter.drawEllipse(QRectF(rect()));
        // An offset of 6 centres the glyph: 6 + 22 + 6 = 34.
        painter.drawImage(
            QRectF(6, 6, 22, 22),
            DeviceKeyMark::render(m_key, QSize(22, 22), DeviceKeyDiagram::keyIconColor(), devicePixelRatioF()));
    }

private:
    DeviceKey m_key;
};

// Appends a row with badge, key name and hint to the column. The widgets belong to parent, and the
// returned hint label is only borrowed by the caller, who has to fill in its text.
QLabel *keyRow(DeviceKey key, QVBoxLayout *column, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // Aligned to the top because a hint can take two lines, and the badge should stay level with
    // the key's name.
    row->addWidget(new KeyBadge(key, parent), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(styledLabel(OnboardingPageRules::deviceKeyName(key), textFont(13, QFont::DemiBold),
                                 primaryColor(parent), parent));
    auto *hint = styledLabel(QString(), textFont(12), secondaryColor(parent), parent);
    // The key is part of the object name, so the two hint labels can be told apart.
    hint->setObjectName(QStringLiteral("onboarding.legend.") + toString(key));
    texts->addWidget(hint);
    row->addLayout(texts, 1);
    column->addLayout(row);
    return hint;
}

} // namespace

OnboardingKeyLegend::OnboardingKeyLegend(const Settings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(25);
    m_voiceHint = keyRow(DeviceKey::key1, column, this);
    m_starHint = keyRow(DeviceKey::key2, column, this);
    auto *power = new QHBoxLayout;
    power->setSpacing(6);
    power->addWidget(symbolLabel(QStringLiteral("power"), secondaryColor(this), 12, this));
    power->addWidget(styledLabel(QStringLiteral("电源键 · 开机与唤醒"), textFont(11), secondaryColor(this), this));
    power->addStretch(1);
    column->addLayout(power);
    // The changed key that the signal carries is not looked at: any change rewrites both hints, so
    // no list of binding keys has to be kept here.
    connect(&m_settings, &Settings::changed, this, &OnboardingKeyLegend::refresh);
    refresh();
}

// Needs both labels, so it may run only after the two keyRow() calls in the constructor.
void OnboardingKeyLegend::refresh()
{
    m_voiceHint->setText(OnboardingPageRules::deviceKeyHint(DeviceKey::key1, m_settings));
    m_starHint->setText(OnboardingPageRules::deviceKeyHint(DeviceKey::key2, m_settings));
}

#include "moc_OnboardingKeyLegend.cpp"
