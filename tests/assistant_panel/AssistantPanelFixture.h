#pragma once

#include "../assistant_model/AssistantModelFixture.h"

#include "FakeKeyboardMapping.h"

#include "support/Settings.h"
#include "ui/assistant/AssistantPanelEnvironment.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <optional>

// The presentation and the fake manager of the model tests, with the settings, the Return-key idleness and the
// reduce-motion switch the panel's views read, and helpers to make tasks in the states the card shows.
class AssistantPanelFixture : public AssistantModelFixture {
protected:
    AssistantPanelEnvironment environment()
    {
        return AssistantPanelEnvironment{clock, settings, keys, [this] { return returnKeyIdle; },
                                         [this] { return reduceMotion; }};
    }

    static AgentTask::Step activityStep(const QString &title, bool done = true, bool failed = false)
    {
        AgentTask::Step step;
        step.id = QUuid::createUuid();
        step.kind = AgentTask::Step::Kind::tool;
        step.text = title;
        step.callId = QStringLiteral("call-") + title;
        step.done = done;
        step.failed = failed;
        step.activity = AssistantActivity{title, QStringLiteral("正在等待操作返回"), true};
        return step;
    }

    // The names of the widget's direct-child sections that are not hidden, in the card's order.
    static QStringList shownSections(const QWidget *card, const QStringList &names)
    {
        QStringList shown;
        for (const QString &name : names) {
            const QWidget *section = card->findChild<QWidget *>(name);
            if (section && !section->isHidden())
                shown.append(name);
        }
        return shown;
    }

    // "text" per item, "-" for a separator, "(x)" around disabled items, "[x]" around checked ones.
    static QStringList menuLines(const QMenu *menu)
    {
        QStringList lines;
        for (const QAction *action : menu->actions()) {
            if (action->isSeparator()) {
                lines.append(QStringLiteral("-"));
                continue;
            }
            QString text = action->text();
            if (action->isChecked())
                text = u'[' + text + u']';
            if (!action->isEnabled())
                text = u'(' + text + u')';
            lines.append(text);
        }
        return lines;
    }

    static QAction *menuAction(const QMenu *menu, const QString &text)
    {
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }

    static QString labelText(const QWidget *root, const QString &name)
    {
        const auto *label = root->findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }

    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    bool returnKeyIdle = true;
    bool reduceMotion = false;
    FakeKeyboardMapping keys;
};
