/*
 * Shows the settings tabs and keeps the selected one in step with the controller. A click goes
 * from currentChanged through tabChosen to the controller; a change there comes back through
 * settingsTabChanged to showTab, which switches silently so that it is not reported as a choice.
 * Both ways stop the microphone test on leaving for a tab other than dictation. A tab's index is
 * its position in allSettingsTabs, so the pages must stay in that order.
 */
#include "ui/settings/SettingsView.h"

#include "dictation/AppController.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/main-window/PageTitles.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QString tabName(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::dictation:
        return QStringLiteral("dictation");
    case SettingsTab::shortcuts:
        return QStringLiteral("shortcuts");
    case SettingsTab::agent:
        return QStringLiteral("agent");
    case SettingsTab::advanced:
        return QStringLiteral("advanced");
    case SettingsTab::about:
        return QStringLiteral("about");
    }
    // Reached only for a value outside the cases above. With no default label, compilers can warn
    // when a new tab is left out of the switch.
    return {};
}

// The content of a tab until its own view exists: its title, under the tab's name.
QWidget *tabPlaceholder(SettingsTab tab)
{
    auto *widget = new QWidget;
    // The about tab, for example, becomes "quillon.settings.about".
    widget->setObjectName(QStringLiteral("quillon.settings.") + tabName(tab));
    auto *layout = new QVBoxLayout(widget);
    auto *label = new QLabel(title(tab), widget);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return widget;
}

} // namespace

SettingsView::SettingsView(AppController &controller, const TabFactory &makeTab, QWidget *parent)
    : QTabWidget(parent)
    , m_controller(&controller)
{
    setObjectName(QStringLiteral("quillon.settings"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setDocumentMode(true);
    {
        // Adding the first tab selects it; that is no choice of the user's.
        const QSignalBlocker quiet(this);
        for (SettingsTab tab : allSettingsTabs()) {
            // A factory that is unset or returns null leads to the placeholder, so every tab gets
            // a page; skipping one would shift the indexes of those after it.
            QWidget *page = makeTab ? makeTab(tab) : nullptr;
            if (!page)
                page = tabPlaceholder(tab);
            addTab(page, title(tab));
        }
        followPalette(this, QStringLiteral("ink.tabs"), [this] {
            const QList<SettingsTab> tabs = allSettingsTabs();
            for (int i = 0; i < tabs.size() && i < count(); ++i)
                setTabIcon(i, IconRegistry::icon(symbolName(tabs[i]), primaryColor(this)));
        });
        // The tabs' symbols stand beside their names and grow with them when the desktop's font is larger.
        followFont(this, QStringLiteral("symbol.tabs"), [this] {
            const int size = IconRegistry::scaledSize(style()->pixelMetric(QStyle::PM_TabBarIconSize, nullptr, this));
            setIconSize(QSize(size, size));
        });
        // Done while signals are blocked and before the connections below, so opening on the
        // controller's tab neither sets the tab again nor stops a microphone test.
        setCurrentIndex(int(allSettingsTabs().indexOf(controller.settingsTab())));
    }
    connect(this, &QTabWidget::currentChanged, this, &SettingsView::tabChosen);
    connect(&controller, &AppController::settingsTabChanged, this, &SettingsView::showTab);
}

QWidget *SettingsView::content(SettingsTab tab) const
{
    // A tab not in the list gives index -1, for which widget returns null.
    return widget(int(allSettingsTabs().indexOf(tab)));
}

void SettingsView::showTab(SettingsTab tab)
{
    {
        // Silences only this widget's own signals; its inner tab bar still emits, so the page does
        // change.
        const QSignalBlocker quiet(this);
        setCurrentIndex(int(allSettingsTabs().indexOf(tab)));
    }
    if (tab != SettingsTab::dictation && m_controller)
        m_controller->stopMicTest();
}

void SettingsView::tabChosen(int index)
{
    // currentChanged reports -1 when no tab is left, which must not be used as a position in the
    // list.
    if (!m_controller || index < 0 || index >= allSettingsTabs().size())
        return;
    const SettingsTab tab = allSettingsTabs().at(index);
    // If the controller answers with settingsTabChanged, showTab selects the index that is already
    // current, so the exchange ends there.
    m_controller->setSettingsTab(tab);
    if (tab != SettingsTab::dictation)
        m_controller->stopMicTest();
}

#include "moc_SettingsView.cpp"
