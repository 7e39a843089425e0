/*
 * Builds the shared pieces of the settings tabs with their spacing, fonts and colours. A tab
 * starts from scrollingColumn and fills the returned layout with groups from section, whose
 * content can in turn be a tightColumn holding switchRow lines, segments and notes. Widgets are
 * handed to Qt parents or layouts, so callers need not delete the pointers they get back.
 */
#include "ui/settings/SettingsSection.h"

#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/HelpTip.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace SettingsSection {

QVBoxLayout *scrollingColumn(QScrollArea *tab, const QString &objectName)
{
    tab->setObjectName(objectName);
    // Lets the content take the viewport's width, so wrapping notes break to fit the tab.
    tab->setWidgetResizable(true);
    tab->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(tab);
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(20, 16, 20, 20);
    sections->setSpacing(18);
    // The scroll area owns content from here on; callers go on adding sections to the layout
    // already installed on it.
    tab->setWidget(content);
    return sections;
}

QVBoxLayout *tightColumn(QWidget *widget, int spacing)
{
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QButtonGroup *segments(QWidget *picker, const QList<QPair<QString, QString>> &namesAndTitles)
{
    auto *line = new QHBoxLayout(picker);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto *group = new QButtonGroup(picker);
    group->setExclusive(true);
    int id = 0;
    for (const auto &[name, title] : namesAndTitles) {
        auto *segment = new QToolButton(picker);
        segment->setObjectName(name);
        segment->setText(title);
        segment->setCheckable(true);
        // Copied once, so the picker's tooltip has to be set before this call to reach the
        // segments.
        segment->setToolTip(picker->toolTip());
        line->addWidget(segment);
        // The ids follow the list's order: three entries get 0, 1 and 2, and a caller can use the
        // checked id as an index into its own list.
        group->addButton(segment, id++);
    }
    styleSegments(picker);
    return group;
}

void styleSegments(QWidget *picker)
{
    // The chosen segment's fill against the others, and its title against the fill.
    constexpr qreal kFillContrast = 3.0;
    constexpr qreal kTitleContrast = 4.5;
    // Reads the palette anew on each call, so a change of theme also repeats the choice between
    // the selection colour and its substitutes.
    setStyleSheetInks(picker, [picker] {
        const QPalette &palette = picker->palette();
        const QColor ground = palette.color(QPalette::Button);
        QColor chosen = palette.color(QPalette::Highlight);
        QColor chosenText = palette.color(QPalette::HighlightedText);
        // The selection colours are kept only if both limits hold. A highlight at 3.5 against the
        // ground but with its title at 4.0 is given up as well, since the title would be too
        // faint.
        if (contrastRatio(chosen, ground) < kFillContrast || contrastRatio(chosenText, chosen) < kTitleContrast) {
            // The segments' own text colour as the fill, the ground as its title: black or white where the theme's
            // text would not keep the title's contrast on its buttons.
            chosen = palette.color(QPalette::ButtonText);
            // The limit is the title's 4.5, not the fill's 3.0, because the ground colour becomes
            // the title on this fill. If the button text reaches only 4.0, black or white takes
            // over, whichever contrasts more: white on a dark grey ground.
            if (contrastRatio(chosen, ground) < kTitleContrast)
                chosen = contrastRatio(Qt::black, ground) > contrastRatio(Qt::white, ground) ? QColor(Qt::black)
                                                                                             : QColor(Qt::white);
            // The title on the fill now has the same contrast as the fill on the ground, so the
            // one check above covers both.
            chosenText = ground;
        }
        // %4 is used twice, so the checked segment's border merges with its fill.
        return QStringLiteral("QToolButton { padding: 3px 12px; border: 1px solid %1; background: %2; color: %3; }"
                              "QToolButton:checked { background: %4; color: %5; border-color: %4; }")
            .arg(palette.color(QPalette::Mid).name(), ground.name(), palette.color(QPalette::ButtonText).name(),
                 chosen.name(), chosenText.name());
    });
}

QLabel *note(const QString &text, QWidget *parent, TextStyle style)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textFont(style));
    setPaletteInk(label, QPalette::WindowText, secondaryColor(parent));
    return label;
}

QWidget *section(const QString &objectName, const QString &title, const QString &help, QWidget *content,
                 QWidget *parent)
{
    auto *group = new QWidget(parent);
    group->setObjectName(objectName);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Help is handled only in this branch, so help given with an empty title is not shown.
    if (!title.isEmpty()) {
        auto *header = new QHBoxLayout;
        header->setSpacing(4);
        auto *heading = new QLabel(title, group);
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(textFont(TextStyle::headline));
        header->addWidget(heading, 0, Qt::AlignVCenter);
        if (!help.isEmpty())
            header->addWidget(new HelpTip(help, group), 0, Qt::AlignVCenter);
        header->addStretch();
        column->addLayout(header);
    }
    auto *card = new LumoCard(10, group);
    auto *inside = new QVBoxLayout(card);
    inside->setContentsMargins(14, 10, 14, 10);
    // Moves content under the card, which then owns it; the caller may pass a widget without a
    // parent.
    inside->addWidget(content);
    column->addWidget(card);
    return group;
}

QAbstractButton *switchRow(QVBoxLayout *column, const QString &identifier, const QString &title, const QString &label,
                           const QString &hint)
{
    auto *line = new QHBoxLayout;
    // Needs a column already installed on a widget, as those of tightColumn are: parentWidget is
    // null for a loose layout.
    auto *caption = new QLabel(title, column->parentWidget());
    caption->setTextFormat(Qt::PlainText);
    auto *toggle = new ToggleSwitch(column->parentWidget());
    toggle->setText(title);
    describeControl(toggle, identifier, label, hint);
    line->addWidget(caption, 0, Qt::AlignVCenter);
    line->addStretch();
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addLayout(line);
    return toggle;
}

} // namespace SettingsSection
