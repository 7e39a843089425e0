/*
 * Serves application queries from lists that the test fills, and logs lookups and launches in the
 * order they come. The query methods are const, so the counters and logs are mutable. Both lookups
 * search the list that installedApplications() returns, but leave its counter alone.
 */
#pragma once

#include "platform/AppCatalog.h"

#include <QStringList>

#include <functional>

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

    QList<RunningApplication> runningApplications() const override
    {
        ++runningQueries;
        return running;
    }
    std::optional<InstalledApplication> installedByIdentifier(const QString &identifier) const override
    {
        identifierLookups.append(identifier);
        for (const InstalledApplication &app : applications)
            if (identifierOf(app) == identifier)
                return app;
        return std::nullopt;
    }
    // Exact then prefix over the applications in their list order, as one folder.
    std::optional<InstalledApplication> installedByName(const QString &name) const override
    {
        nameLookups.append(name);
        // The exact pass covers the whole list before a prefix is tried: with "Files Pro" listed
        // ahead of "Files", "files" gives "Files" while "fil" gives "Files Pro". Case is ignored
        // in both passes.
        for (const InstalledApplication &app : applications)
            if (app.name.toLower() == name.toLower())
                return app;
        for (const InstalledApplication &app : applications)
            if (app.name.toLower().startsWith(name.toLower()))
                return app;
        return std::nullopt;
    }
    bool launch(const InstalledApplication &app) const override
    {
        // Logged before the callback, which can therefore find the application in launched; a
        // launch scripted to fail is logged and announced as well.
        launched.append(app);
        if (onLaunch)
            onLaunch(app);
        return launchWorks;
    }

    // Applications with these names (and made-up ids).
    void setApplicationNames(const QStringList &names)
    {
        // The old list is replaced, and ids keep their spaces: "Text Editor" gets "text
        // editor.desktop".
        applications.clear();
        for (const QString &name : names)
            applications.append({name.toLower() + QStringLiteral(".desktop"), name, QString()});
    }

    std::optional<QString> browser;
    QList<InstalledApplication> applications;
    mutable int browserQueries = 0;
    mutable int applicationQueries = 0;

    QList<RunningApplication> running;
    bool launchWorks = true;
    std::function<void(const InstalledApplication &)> onLaunch;
    mutable int runningQueries = 0;
    mutable QStringList identifierLookups;
    mutable QStringList nameLookups;
    mutable QList<InstalledApplication> launched;
};
