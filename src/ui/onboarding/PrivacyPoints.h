#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class AccountAPIClient;

// The promises about the user's data that the onboarding's privacy page and the settings' about tab state, and the
// links to the account service's own pages ("/privacy", "/terms").
namespace PrivacyPoints {

// One promise; identified by its title.
struct Point {
    QString symbol; // symbol name, resolved by the icon registry
    QString title;
    QString detail;

    bool operator==(const Point &) const = default;
};

// The three points of the onboarding's privacy page, in display order.
const QList<Point> &points();
// The five points of the about tab, in display order.
const QList<Point> &aboutPoints();

// The account service's page at path (beginning with "/"): the service base (the "account.serverURL" setting, else
// the built-in endpoint, one trailing "/" removed) followed by the path; the built-in endpoint followed by the path
// when that forms no absolute URL.
QUrl serviceURL(const AccountAPIClient &account, const QString &path);

} // namespace PrivacyPoints
