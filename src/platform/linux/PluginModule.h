#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QPluginLoader;

// A module of ours that lies beside the executable and is loaded at its first use: a Qt plugin whose root object
// offers one typed interface (declared with Q_DECLARE_INTERFACE) that makes the feature's platform objects. Libraries
// that only some features need (the keyring's, the sound players', the Bluetooth central's) are linked into such
// modules instead of the program, so that a start does not map and relocate them. The module is loaded once, by the
// first call that needs it, and never unloaded (what was made from it may live until the process ends). Any thread.
class PluginModule {
public:
    struct Description {
        QString fileName; // "libquillon-bluetooth.so"
        QString what;     // what the user is told could not be loaded: "蓝牙模块"
        QString package;  // the Debian package of the libraries the module brings: "libqt6bluetooth6"
    };

    // folder: where the module lies (executableFolder() in the application).
    PluginModule(QString folder, Description description);
    PluginModule(const PluginModule &) = delete;
    PluginModule &operator=(const PluginModule &) = delete;
    ~PluginModule();

    // The module's interface, the module loaded first; null when the module cannot be loaded or does not offer the
    // interface (logged once, with the loader's own reason).
    template <class Interface> Interface *instance()
    {
        return static_cast<Interface *>(load(qobject_interface_iid<Interface *>()));
    }

    // What the user is told where the feature stops (MissingLibrary's form); none before the first load and after
    // one that succeeded.
    std::optional<QString> failure() const;
    QString path() const;

    // The folder of the running executable, where the application's modules lie.
    static QString executableFolder();
    // The media module beside the executable (libquillon-multimedia.so, offering MediaPlugin), one for the process:
    // the clip players and the cue players share it.
    static PluginModule &media();
    static inline const Description kMedia{QStringLiteral("libquillon-multimedia.so"), QStringLiteral("声音播放模块"),
                                           QStringLiteral("libqt6multimedia6")};

private:
    // The root object cast to the interface iid, loaded once.
    void *load(const char *iid);

    const QString m_folder;
    const Description m_description;
    std::once_flag m_loaded;
    std::unique_ptr<QPluginLoader> m_loader;
    void *m_interface = nullptr;
    // Set once the load has failed; read from any thread.
    std::atomic<bool> m_failed = false;
};
