/*
 * Lists the main window's pages and the settings tabs in display order, and converts pages to and
 * from text. The tabs have a list but no text conversion.
 */
#include "dictation/MainPage.h"

#include "support/EnumText.h"

const QList<MainPage> &allMainPages()
{
    // This order must follow the sidebar's. The list also supplies the candidates for
    // mainPageFromString, so a page left out here could be written as text but not read back.
    static const QList<MainPage> pages{MainPage::home, MainPage::history, MainPage::speaker, MainPage::dictionary,
                                       MainPage::settings};
    return pages;
}

QString toString(MainPage page)
{
    switch (page) {
    case MainPage::home:
        return QStringLiteral("home");
    case MainPage::history:
        return QStringLiteral("history");
    case MainPage::speaker:
        return QStringLiteral("speaker");
    case MainPage::dictionary:
        return QStringLiteral("dictionary");
    case MainPage::settings:
        return QStringLiteral("settings");
    }
    // Only a value outside the enumeration gets here, and it yields a null string.
    return {};
}

std::optional<MainPage> mainPageFromString(const QString &text)
{
    return enumFromText(allMainPages(), text);
}

const QList<SettingsTab> &allSettingsTabs()
{
    static const QList<SettingsTab> tabs{SettingsTab::dictation, SettingsTab::shortcuts, SettingsTab::agent,
                                         SettingsTab::advanced, SettingsTab::about};
    return tabs;
}
