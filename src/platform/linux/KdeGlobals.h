#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The user's kdeglobals, where Plasma's settings write what every KDE application follows (the colour scheme, the
// general font): an INI text of groups ("[General]") and keys, a key possibly carrying KConfig's flags
// ("font[$e]=...").
namespace KdeGlobals {

// Whether the session is Plasma's: XDG_CURRENT_DESKTOP names KDE.
bool isKdeSession();
// kdeglobals in the user's configuration folder.
QString userFilePath();
// The value of the key in the group, trimmed; none where the group or the key is missing.
std::optional<QByteArray> valueIn(const QByteArray &kdeglobals, QByteArrayView group, QByteArrayView key);

} // namespace KdeGlobals
