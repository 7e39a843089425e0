#pragma once

#include "platform/AppCatalog.h"

// Answers what the test set; counts the questions, to see what a cache saves.
class FakeAppCatalog final : public AppCatalog {
public:
    std::optional<QString> defaultBrowserName() const override
    {
        ++browserQueries;
        return browser;
    }
    QList<InstalledApplication> installedApplications() const override
    {
        ++applicationQueries;
        return applications;
    }

    // Applications with these names (and made-up ids).
    void setApplicationNames(const QStringList &names)
    {
        applications.clear();
        for (const QString &name : names)
            applications.append({name.toLower() + QStringLiteral(".desktop"), name, QString()});
    }

    std::optional<QString> browser;
    QList<InstalledApplication> applications;
    mutable int browserQueries = 0;
    mutable int applicationQueries = 0;
};
