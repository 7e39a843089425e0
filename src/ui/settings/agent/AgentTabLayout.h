#pragma once

#include "ui/TextStyles.h"

#include <QString>

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class QWidget;

// The recurring pieces of the agent tab's form.
namespace AgentTabLayout {

// Between a title and its help tip in a switch's title line.
constexpr int kTitleTipSpacing = 4;

// A section of the form: its header line (the title, then a help tip when there is help text) above a card holding
// the rows. An empty title gives a card without header. The section is named "quillon.agent.section." + name.
struct Section {
    QWidget *widget = nullptr;
    QVBoxLayout *rows = nullptr;
};
Section makeSection(const QString &name, const QString &title, const QString &help, QWidget *parent);
// The same laid out in a section widget of the caller's; returns the rows.
QVBoxLayout *fillSection(QWidget *section, const QString &name, const QString &title, const QString &help);

// A row of the card: the switch's title (followed, 4 apart, by a help tip when there is help text) and the painted
// switch at the trailing end. The switch carries the identifier, the title as its label and the hint as its
// description and hover help.
QAbstractButton *addSwitchRow(QVBoxLayout *rows, const QString &identifier, const QString &title, const QString &help,
                              const QString &hint);

// A plain-text label in the style's font and the secondary ink, wrapping.
QLabel *note(const QString &text, QWidget *parent, TextStyle style = TextStyle::caption);
} // namespace AgentTabLayout
