#pragma once

#include <QObject>

// What the dictation coordinator needs of browser use: start(). This base is inert (it installs no native-host
// manifest and opens no socket; start() only says so once) and stands in where no browser is wanted, as in the
// controller's tests; BrowserUseCoordinator is the real one.
class BrowserUse : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Idempotent.
    virtual void start();

private:
    bool m_started = false;
};
