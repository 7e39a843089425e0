#pragma once

#include <QDBusConnection>
#include <QFont>
#include <QObject>
#include <QString>

#include <optional>

// Plasma's general font, which the desktop's font settings write as "font" of "[General]" in the user's kdeglobals
// and announce with KDE's notifyChange signal on the session bus (its FontChanged kind). Qt's KDE theme reads the font
// only as the application starts: this hears of a later change and reads the font the file names then. Main thread.
class KdeGeneralFont final : public QObject {
    Q_OBJECT
public:
    // The kind of change KDE's notifyChange names for a new font.
    static constexpr int kFontChanged = 1;

    // The general font the text of a kdeglobals names; KDE's own default (Noto Sans, 10 points) where the key is
    // missing, as the settings leave it out once the user goes back to the default; none where the value names no
    // font.
    static std::optional<QFont> fontIn(const QByteArray &kdeglobals);

    // Listens on the bus for the desktop's announcements; path is the kdeglobals read when one comes.
    KdeGeneralFont(QString path, QDBusConnection bus, QObject *parent = nullptr);

Q_SIGNALS:
    // The desktop announced a new general font: the one the file names now.
    void changed(const QFont &font);

private Q_SLOTS:
    void notifyChange(int type, int argument);

private:
    QString m_path;
};
