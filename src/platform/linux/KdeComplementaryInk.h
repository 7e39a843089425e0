#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class QFileSystemWatcher;

// Plasma draws its panels, the tray among them, in the colour scheme's Complementary colours (dark in Breeze, whatever
// the windows' look): the ink of an icon on the panel is that set's foreground, "ForegroundNormal" of the group
// "[Colors:Complementary]" in the user's kdeglobals, where the desktop's settings write the scheme they apply. Followed
// as the file changes: the settings replace it whole, so its folder is watched as well. Main thread.
class KdeComplementaryInk final : public QObject {
    Q_OBJECT
public:
    // The foreground the text of a kdeglobals names for the Complementary set; the colour scheme's default (Breeze's
    // 252,252,252) where the group or the key is missing or the value is no colour.
    static QColor foregroundIn(const QByteArray &kdeglobals);

    explicit KdeComplementaryInk(QString path, QObject *parent = nullptr);

    QColor ink() const { return m_ink; }

Q_SIGNALS:
    void inkChanged();

private:
    void read();

    QString m_path;
    QFileSystemWatcher *m_watcher = nullptr;
    QColor m_ink;
};
