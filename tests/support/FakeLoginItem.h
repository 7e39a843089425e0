#pragma once

#include "platform/LoginItemService.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A login item whose status the test sets; register and unregister succeed unless told to fail.
class FakeLoginItem : public LoginItemService {
public:
    LoginItemStatus status() const override { return current; }
    bool registerItem(QString *error) override
    {
        ++registers;
        if (failure.isEmpty())
            current = LoginItemStatus::enabled;
        *error = failure;
        return failure.isEmpty();
    }
    bool unregisterItem(QString *error) override
    {
        ++unregisters;
        if (failure.isEmpty())
            current = LoginItemStatus::notRegistered;
        *error = failure;
        return failure.isEmpty();
    }
    void openLoginItemsSettings() override { ++pageOpens; }

    LoginItemStatus current = LoginItemStatus::notRegistered;
    QString failure;
    int registers = 0;
    int unregisters = 0;
    int pageOpens = 0;
};

// A fresh config folder (where the autostart entry lives), restored afterwards.
class ConfigHome {
public:
    ConfigHome()
        : m_previous(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", m_previous); }
    QString path() const { return m_dir.path(); }

private:
    QByteArray m_previous;
    QTemporaryDir m_dir;
};
