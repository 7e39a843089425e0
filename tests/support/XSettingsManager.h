#pragma once

#include <QByteArray>

#include <memory>

// An XSETTINGS manager of the test process's own, as a desktop's settings daemon is one (gsd-xsettings, xsettingsd):
// it owns the screen's _XSETTINGS_S0 selection and publishes Xft/DPI, the screen's text resolution, which GNOME
// raises when the user turns on large text. Qt looks for the manager once, when the application object is made, and
// only then follows its changes: startForProcess() runs before that, in the tests' main(), where the environment
// variable QUILLON_TEST_XSETTINGS_DPI asks for it (its value the dpi to start at).
class XSettingsManager {
public:
    ~XSettingsManager();
    XSettingsManager(const XSettingsManager &) = delete;
    XSettingsManager &operator=(const XSettingsManager &) = delete;

    // Takes the selection for the rest of the process when the environment asks for it; does nothing otherwise.
    static void startForProcess();
    // The manager startForProcess() started; null when none runs.
    static XSettingsManager *ofProcess();

    // Publishes a new Xft/DPI (in dots per inch), as the daemon does when the text size changes.
    void setDpi(int dpi);

private:
    // The _XSETTINGS_SETTINGS property's bytes for the one setting Xft/DPI at the dpi, in the client's byte order,
    // with the serials given.
    static QByteArray settingsProperty(int dpi, quint32 serial, quint32 changeSerial);

    explicit XSettingsManager(int dpi);
    bool start();
    void publish();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    int m_dpi;
    quint32 m_serial = 0;
};
