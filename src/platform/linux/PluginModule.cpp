/*
 * Loads a Qt plugin once and keeps the interface pointer its root object returns. load() does the
 * work under a once flag and records the outcome; failure() only reads that record and does not
 * trigger a load.
 */
#include "platform/linux/PluginModule.h"

#include "platform/MissingLibrary.h"
#include "support/Log.h"

#include <QFileInfo>
#include <QPluginLoader>

PluginModule::PluginModule(QString folder, Description description)
    : m_folder(std::move(folder))
    , m_description(std::move(description))
{}

PluginModule::~PluginModule() = default;

QString PluginModule::executableFolder()
{
    // Resolves the link and drops the file name: /opt/app/bin/prog gives /opt/app/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

PluginModule &PluginModule::media()
{
    static PluginModule module(executableFolder(), kMedia);
    return module;
}

QString PluginModule::path() const
{
    return m_folder + QLatin1Char('/') + m_description.fileName;
}

void *PluginModule::load(const char *iid)
{
    // Concurrent callers wait here until the first load ends. Only that call's iid is used and a
    // failure is not retried, so one PluginModule serves one interface.
    std::call_once(m_loaded, [this, iid] {
        // Its code stays mapped whatever Qt does with the loader at exit: players and threads made from it may
        // outlive every object of ours.
        m_loader = std::make_unique<QPluginLoader>(path());
        m_loader->setLoadHints(QLibrary::PreventUnloadHint);
        QObject *root = m_loader->instance();
        if (!root) {
            Log::line(QStringLiteral("[Module] %@ cannot be loaded: %@"), {path(), m_loader->errorString()});
        } else if (!(m_interface = root->qt_metacast(iid))) {
            Log::line(QStringLiteral("[Module] %@ does not offer %@"), {path(), QString::fromLatin1(iid)});
        }
        // Pairs with the acquire in failure(), which does not pass through the once flag.
        m_failed.store(!m_interface, std::memory_order_release);
    });
    return m_interface;
}

std::optional<QString> PluginModule::failure() const
{
    if (!m_failed.load(std::memory_order_acquire))
        return std::nullopt;
    return MissingLibrary::message(m_description.what, m_description.fileName, m_description.package);
}
