/*
 * Builds the widgets of a settings form. fillSection lays out an optional header above a card and
 * hands back the card's row layout; makeSection does the same on a widget it creates first.
 * Callers then fill that layout, for instance through addSwitchRow, which finds the card again
 * through the layout itself. Labels made here all go through plainLabel, so text is shown
 * literally.
 */
#include "ui/settings/agent/AgentTabLayout.h"

#include "ui/Palette.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/HelpTip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace AgentTabLayout {

namespace {

// QLabel guesses the format by default, so a text containing tags would be rendered as rich text;
// fixing PlainText shows it character for character.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

Section makeSection(const QString &name, const QString &title, const QString &help, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    return {widget, fillSection(widget, name, title, help)};
}

QVBoxLayout *fillSection(QWidget *section, const QString &name, const QString &title, const QString &help)
{
    // The object name is set even when there is no title, so a section without a header can still
    // be found by name.
    section->setObjectName(QStringLiteral("quillon.agent.section.") + name);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!title.isEmpty()) {
        auto *header = new QHBoxLayout;
        QLabel *heading = plainLabel(title, section);
        heading->setFont(textFont(TextStyle::headline));
        header->addWidget(heading, 0, Qt::AlignVCenter);
        if (!help.isEmpty())
            header->addWidget(new HelpTip(help, section), 0, Qt::AlignVCenter);
        // The stretch takes the spare width, keeping the title and its tip together at the leading
        // edge.
        header->addStretch();
        column->addLayout(header);
    }
    auto *card = new LumoCard(10, section);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 10, 14, 10);
    rows->setSpacing(8);
    column->addWidget(card);
    return rows;
}

QAbstractButton *addSwitchRow(QVBoxLayout *rows, const QString &identifier, const QString &title, const QString &help,
                              const QString &hint)
{
    // The layout must already be installed on a widget, as the one fillSection returns is:
    // parentWidget() then yields the card, which becomes the parent of the row's controls.
    QWidget *parent = rows->parentWidget();
    auto *line = new QHBoxLayout;
    line->setSpacing(kTitleTipSpacing);
    line->addWidget(plainLabel(title, parent), 0, Qt::AlignVCenter);
    if (!help.isEmpty())
        line->addWidget(new HelpTip(help, parent), 0, Qt::AlignVCenter);
    line->addStretch();
    auto *toggle = new ToggleSwitch(parent);
    toggle->setText(title);
    describeControl(toggle, identifier, title, hint);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    rows->addLayout(line);
    return toggle;
}

QLabel *note(const QString &text, QWidget *parent, TextStyle style)
{
    QLabel *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(textFont(style));
    // The ink is worked out from the parent, not from the new label.
    HistoryFormat::setInk(label, secondaryColor(parent));
    return label;
}

} // namespace AgentTabLayout
