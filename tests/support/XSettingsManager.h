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

    // A manager that holds the selection for as long as it lives, for a test that watches the settings on a
    // connection of its own (Qt sees none but the process's); null when the selection could not be taken.
    static std::unique_ptr<XSettingsManager> take(int dpi);

    // Publishes a new Xft/DPI (in dots per inch), as the daemon does when the text size changes.
    void setDpi(int dpi);
    // Publishes /Net/ThemeName, the GTK theme (a switch to "Adwaita-dark" as Xfce's settings make it); empty drops it.
    void setThemeName(const QByteArray &theme);

    // The _XSETTINGS_SETTINGS property's bytes for Xft/DPI at the dpi and, unless empty, /Net/ThemeName, in the
    // client's byte order, with the serials given.
    static QByteArray settingsProperty(int dpi, const QByteArray &theme, quint32 serial, quint32 changeSerial);

private:
    explicit XSettingsManager(int dpi);
    bool start();
    void publish();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    int m_dpi;
    QByteArray m_theme;
    quint32 m_serial = 0;
};
