#pragma once

#include <QObject>

// Browser use on the application side. Until it exists it installs no native-host manifest and opens no socket;
// start() only says so once.
class BrowserUse : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Idempotent.
    virtual void start();

private:
    bool m_started = false;
};
