#pragma once

#include <QString>

// The state of the entry that starts the application with the user's session.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The login item of the application: read, register, unregister, and the desktop's page for login items (desktops
// that ask the user to approve a login item send them there). Main thread.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    // false with a short description of the failure in error.
    virtual bool registerItem(QString *error) = 0;
    virtual bool unregisterItem(QString *error) = 0;
    virtual void openLoginItemsSettings() = 0;
};
