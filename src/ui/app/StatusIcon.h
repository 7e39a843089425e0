#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

#include <optional>

class AppController;
class QMenu;
class QSystemTrayIcon;
class SystemTrayHost;
class UpdateChecker;

// The tray icon: the brand mark in the ink the tray host asks for (else the palette's text colour: the panel may be
// light under a dark application theme, or dark under a light one) (its dots on whole pixels) while the coordinator
// shows its idle icon (idle, both permissions granted), else the icon of the coordinator's symbol; a download badge
// painted into the corner while an update is known. Each look is drawn for each size the tray asks, at its own size, in
// a window of the size the tray host names for its icons where it names one. It docks before the coordinator, the
// grants it goes by and the update checker exist: until attached it carries the brand mark, which the tray first
// paints; the start attaches it once the rest is built. An ink that does not read on the panel's measured look gives
// way (ink()).
class StatusIcon final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSize = 18;
    // The class of the window Qt docks into an X tray for a QSystemTrayIcon: Qt's own, private to Qt Widgets.
    static constexpr const char *kTrayWindowClass = "QSystemTrayIconSys";

    explicit StatusIcon(SystemTrayHost &tray, QObject *parent = nullptr);
    ~StatusIcon() override;

    // From now on the coordinator's state and the update checker decide the look, and the menu opens from the icon.
    void attach(AppController &controller, UpdateChecker &updates, QMenu *menu);

    // The look at size × size pixels.
    static QPixmap render(bool idleMark, const QString &symbol, bool badge, const QColor &color, int size = kSize);
    static QString toolTip(bool badge);
    // The least contrast of the icon against the panel behind it, as for a text.
    static constexpr qreal kLeastPanelContrast = 4.5;
    // The icon's ink: the one the tray host names, else the windows' text; where the panel behind the icon has been
    // measured, the first of them that keeps the least contrast on it, else black or white, whichever reads better.
    static QColor ink(const std::optional<QColor> &named, const QColor &text, const std::optional<QColor> &ground);

    QSystemTrayIcon *trayIcon() const { return m_tray; }
    void refresh();

Q_SIGNALS:
    // The icon was clicked (not for the menu).
    void activated();

private:
    SystemTrayHost &m_host;
    UpdateChecker *m_updates = nullptr;
    AppController *m_controller = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    // The icon of each look shown so far (mark or symbol, badge, colour): a state seen again reuses its icon.
    QHash<QString, QIcon> m_icons;
    QString m_shown;
};
