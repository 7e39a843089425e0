/*
 * Fixed lookup tables from a page or settings tab to its title and its symbol's name. SidebarItem
 * uses a page's title for the row's text, accessible name and tooltip alike, so a changed title
 * shows up in all three, and resolves the symbol name through IconRegistry when it paints.
 */
#include "ui/main-window/PageTitles.h"

QString title(MainPage page)
{
    switch (page) {
    case MainPage::home:
        return QStringLiteral("首页");
    case MainPage::history:
        return QStringLiteral("历史记录");
    case MainPage::speaker:
        return QStringLiteral("演讲录音");
    case MainPage::dictionary:
        return QStringLiteral("词典");
    case MainPage::settings:
        return QStringLiteral("设置");
    }
    // Reached only by a value that none of the cases name. With no default label, compilers that
    // check enum switches can warn when a new page lacks a title.
    return {};
}

QString symbolName(MainPage page)
{
    switch (page) {
    case MainPage::home:
        return QStringLiteral("house");
    case MainPage::history:
        return QStringLiteral("clock.arrow.circlepath");
    case MainPage::speaker:
        return QStringLiteral("waveform.circle");
    case MainPage::dictionary:
        return QStringLiteral("book");
    case MainPage::settings:
        return QStringLiteral("gearshape");
    }
    // As with the titles, an unlisted value gives a null string.
    return {};
}

QString title(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::dictation:
        return QStringLiteral("听写");
    case SettingsTab::shortcuts:
        return QStringLiteral("快捷键");
    case SettingsTab::agent:
        return QStringLiteral("Agent");
    case SettingsTab::advanced:
        return QStringLiteral("高级");
    case SettingsTab::about:
        return QStringLiteral("关于");
    }
    return {};
}

QString symbolName(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::dictation:
        return QStringLiteral("mic");
    case SettingsTab::shortcuts:
        return QStringLiteral("keyboard");
    case SettingsTab::agent:
        return QStringLiteral("sparkles");
    case SettingsTab::advanced:
        return QStringLiteral("slider.horizontal.3");
    case SettingsTab::about:
        return QStringLiteral("info.circle");
    }
    return {};
}
