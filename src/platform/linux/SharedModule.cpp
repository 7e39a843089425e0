/*
 * Loads a module by its full path at the first symbol lookup and keeps the handle for later ones.
 */
#include "platform/linux/SharedModule.h"

#include "support/Log.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

SharedModule::SharedModule(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QString SharedModule::folder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

SharedModule &SharedModule::media()
{
    static SharedModule module(QStringLiteral("libquillon-multimedia.so"));
    return module;
}

void *SharedModule::symbol(const char *name)
{
    // A failed load also spends the flag: later calls return null without another attempt or log
    // line.
    std::call_once(m_loaded, [this] {
        const QString path = folder() + QLatin1Char('/') + m_fileName;
        // RTLD_NOW makes an unresolved function fail here, where it is logged, not at its first
        // call.
        m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            Log::line(QStringLiteral("[Module] %@ cannot be loaded: %@"),
                      {path, QString::fromLocal8Bit(dlerror())});
    });
    if (!m_handle)
        return nullptr;
    void *function = dlsym(m_handle, name);
    if (!function)
        Log::line(QStringLiteral("[Module] %@ has no %@"), {m_fileName, QString::fromLatin1(name)});
    return function;
}
