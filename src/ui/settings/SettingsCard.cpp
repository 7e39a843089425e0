#include "ui/settings/SettingsCard.h"

#include "ui/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SettingsCard::SettingsCard(const QString &title, QWidget *trailing, QWidget *content, QWidget *parent)
    : LumoCard(14, parent)
    , m_title(new QLabel(title, this))
{
    setObjectName(QStringLiteral("settingsCard"));
    m_title->setObjectName(QStringLiteral("settingsCardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(textFont(13, QFont::DemiBold));
    // A title longer than the card is cut rather than pushing the card wider than its column.
    m_title->setMinimumWidth(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->addWidget(m_title, 0, Qt::AlignVCenter);
    // The gap never shrinks below its minimum, so a long title stays clear of the trailing edge.
    heading->addSpacerItem(new QSpacerItem(kMinimumGap, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    if (trailing)
        heading->addWidget(trailing, 0, Qt::AlignVCenter);
    column->addLayout(heading);
    if (content)
        column->addWidget(content);
}

#include "moc_SettingsCard.cpp"
