#pragma once

#include "dictation/MainPage.h"

#include <QPointer>
#include <QTabWidget>

#include <functional>

class AppController;

// The settings page: five tabs (听写, 快捷键, Agent, 高级, 关于) whose selection is the coordinator's settingsTab in
// both directions, so any caller can open the page on a tab. The tab contents are built with the view, each time the
// page is built; a tab whose view does not exist yet shows a named placeholder. Leaving the dictation tab ends a
// microphone test. Main thread.
class SettingsView final : public QTabWidget {
    Q_OBJECT
public:
    // The content of a tab; nullptr for the placeholder.
    using TabFactory = std::function<QWidget *(SettingsTab tab)>;

    SettingsView(AppController &controller, const TabFactory &makeTab, QWidget *parent = nullptr);

    QWidget *content(SettingsTab tab) const;

private:
    void showTab(SettingsTab tab);
    void tabChosen(int index);

    QPointer<AppController> m_controller;
};
