#pragma once

#include "platform/LoginItemService.h"

// The login item as an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/quillon.desktop" (~/.config when the
// variable is unset). The entry starts the executable with "--login-item". A present entry counts as enabled unless
// it says Hidden=true (how desktops switch an entry off without deleting it); approval is never asked for here, so
// the login-items page is never needed.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    explicit XdgAutostartLoginItem(QString executable);

    static QString entryPath();
    // The entry text for the executable.
    static QString entryText(const QString &executable);

    LoginItemStatus status() const override;
    bool registerItem(QString *error) override;
    bool unregisterItem(QString *error) override;
    void openLoginItemsSettings() override {}

private:
    QString m_executable;
};
