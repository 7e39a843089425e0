#pragma once

#include "platform/LoginItemService.h"

// The login item as an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/quillon.desktop" (~/.config when the
// variable is unset). The entry runs the command its owner gives: the quoted program and the argument that tells it
// it was started at login. A present entry counts as enabled unless it says Hidden=true (how desktops switch an entry
// off without deleting it); approval is never asked for here, so the login-items page is never needed.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    // command: the entry's Exec value, already quoted as desktop entries require.
    explicit XdgAutostartLoginItem(QString command);

    static QString entryPath();
    // The entry text that runs the command.
    static QString entryText(const QString &command);

    LoginItemStatus status() const override;
    bool registerItem(QString *error) override;
    bool unregisterItem(QString *error) override;
    void openLoginItemsSettings() override {}

private:
    QString m_command;
};
