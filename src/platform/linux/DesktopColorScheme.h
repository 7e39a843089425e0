#pragma once

#include "platform/linux/X11Connection.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusVariant;
class QProcess;
class QSocketNotifier;

// Whether the desktop is in its dark look, for the desktops whose switch Qt does not follow while we run (Qt reads a
// GTK theme's name once, at its start, and a MATE or UKUI theme not at all). Each desktop says it its own way, and each
// is followed live:
// - the freedesktop appearance portal's "color-scheme" (1 dark, 2 light; 0, no preference, leaves it to the rest),
//   where a portal runs;
// - the desktop's own GSettings key (UKUI's style, Cinnamon's and MATE's GTK theme), through the machine's gsettings
//   tool, a child that reports each change, so that nothing waits on the main thread;
// - the GTK theme XSETTINGS names (/Net/ThemeName: Xfce's, and the settings daemons' of Cinnamon and MATE).
// The portal's preference comes first, then the desktop's key, then XSETTINGS. Plasma's colour schemes are Qt's to
// follow: nothing is watched there. Main thread.
class DesktopColorScheme final : public QObject {
    Q_OBJECT
public:
    struct GSettingsKey {
        QString schema;
        QString key;
    };
    // The key the desktop named by XDG_CURRENT_DESKTOP's value keeps its look in; none for a desktop without one.
    static std::optional<GSettingsKey> keyOf(const QString &currentDesktops);
    // Whether a theme's or style's name is a dark one ("Adwaita-dark", "BlackMATE", "ukui-dark", "Mint-Y-Dark").
    static bool isDarkName(const QString &name);
    // The string /Net/ThemeName holds in an _XSETTINGS_SETTINGS property's bytes; none where it is missing or the
    // bytes are malformed.
    static std::optional<QString> themeNameIn(const QByteArray &settings);
    // A line of gsettings' answer ("'ukui-dark'", or "style-name: 'ukui-dark'" from its monitor) as the value's text.
    static std::optional<QString> gsettingsString(const QString &line);

    // Watches what the session named by currentDesktops (XDG_CURRENT_DESKTOP's value) has; the answers come once the
    // event loop runs.
    DesktopColorScheme(QDBusConnection bus, const QString &currentDesktops, QObject *parent = nullptr);
    ~DesktopColorScheme() override;

    // Dark or not; none while no source has said.
    std::optional<bool> dark() const;

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void askPortal();
    void setPortal(const QVariant &value);
    void watchKey(const GSettingsKey &key);
    void watchXSettings();
    void readXEvents();
    void readXSettings();
    // Sets one source's answer and reports a change of the whole.
    void update(std::optional<bool> &source, std::optional<bool> value);

    QDBusConnection m_bus;
    QProcess *m_monitor = nullptr;
    X11Connection m_x;
    QSocketNotifier *m_notifier = nullptr;
    unsigned long m_selection = 0;
    unsigned long m_manager = 0;
    unsigned long m_settings = 0;
    unsigned long m_owner = 0;
    std::optional<bool> m_portal;
    std::optional<bool> m_key;
    std::optional<bool> m_xsettings;
};
