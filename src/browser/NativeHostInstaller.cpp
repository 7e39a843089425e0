#include "browser/NativeHostInstaller.h"

#include "browser/BrowserIdentity.h"
#include "browser/NativeHostInstallError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace NativeHostInstaller {

namespace {

bool hostIsExecutable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QJsonObject manifest(const QString &hostPath)
{
    return QJsonObject{
        {QStringLiteral("allowed_origins"), QJsonArray::fromStringList(BrowserIdentity::allowedOrigins())},
        {QStringLiteral("description"), QStringLiteral("Quillon browser native messaging host")},
        {QStringLiteral("name"), BrowserIdentity::hostName()},
        {QStringLiteral("path"), hostPath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
}

// The file already holds exactly these bytes, readable by its owner only: nothing to write, and no wait for the disk
// at a start.
bool holds(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (info.isSymLink() || !info.isFile() || info.size() != bytes.size() || (info.permissions() & others))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(bytes.size() + 1) == bytes;
}

std::optional<NativeHostInstallError> write(const QString &path, const QByteArray &bytes)
{
    if (holds(path, bytes))
        return std::nullopt;
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return NativeHostInstallError::fileSystem(folder + QStringLiteral(": ") +
                                                  QStringLiteral("cannot create the folder"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return NativeHostInstallError::fileSystem(path + QStringLiteral(": ") + file.errorString());
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return NativeHostInstallError::fileSystem(path + QStringLiteral(": ") +
                                                  QStringLiteral("cannot set the file's permissions"));
    return std::nullopt;
}

bool manifestIsCurrent(const QString &path, const QString &hostPath)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue host = object.value(QStringLiteral("path"));
    const QJsonValue origins = object.value(QStringLiteral("allowed_origins"));
    if (!name.isString() || name.toString() != BrowserIdentity::hostName())
        return false;
    if (!host.isString() || host.toString() != hostPath)
        return false;
    if (!origins.isArray())
        return false;
    QStringList list;
    for (const QJsonValue &origin : origins.toArray()) {
        if (!origin.isString())
            return false;
        list.append(origin.toString());
    }
    return list == BrowserIdentity::allowedOrigins();
}

} // namespace

QString hostExecutableURL()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/QuillonBrowserHost");
}

QString manifestURL()
{
    return manifestURLs().constFirst();
}

QStringList manifestURLs()
{
    // Chrome and Chromium take their user-data folders, and so their host folders, from the XDG config folder.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString file =
        QStringLiteral("/NativeMessagingHosts/") + BrowserIdentity::hostName() + QStringLiteral(".json");
    return {config + QStringLiteral("/google-chrome") + file, config + QStringLiteral("/chromium") + file};
}

void install(const QString &hostPath)
{
    if (!hostIsExecutable(hostPath))
        throw NativeHostInstallError::helperMissing(hostPath);
    // Sorted keys, as QJsonObject keeps them.
    const QByteArray bytes = QJsonDocument(manifest(hostPath)).toJson(QJsonDocument::Indented);
    std::optional<NativeHostInstallError> first;
    for (const QString &path : manifestURLs()) {
        auto failure = write(path, bytes);
        if (failure && !first)
            first = std::move(failure);
    }
    if (first)
        throw *first;
}

bool isCurrent(const QString &hostPath)
{
    if (!hostIsExecutable(hostPath))
        return false;
    for (const QString &path : manifestURLs())
        if (!manifestIsCurrent(path, hostPath))
            return false;
    return true;
}

} // namespace NativeHostInstaller
