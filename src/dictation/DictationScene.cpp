/*
 * Lists the dictation scenes, converts them to and from text, and holds the set of browser
 * identifiers. Parsing searches the scene list and relies on the same names that toString
 * produces, so a new scene belongs in both.
 */
#include "dictation/DictationScene.h"

#include "support/EnumText.h"

const QList<DictationScene> &allDictationScenes()
{
    static const QList<DictationScene> scenes{DictationScene::code, DictationScene::write, DictationScene::work};
    return scenes;
}

// The words are stored or sent outside the program, so changing one breaks its match with the
// prompt file name and the recognizer.
QString toString(DictationScene scene)
{
    switch (scene) {
    case DictationScene::code:
        return QStringLiteral("code");
    case DictationScene::write:
        return QStringLiteral("write");
    case DictationScene::work:
        return QStringLiteral("work");
    }
    return {};
}

std::optional<DictationScene> dictationSceneFromString(const QString &text)
{
    return enumFromText(allDictationScenes(), text);
}

const QSet<QString> &browserBundleIDs()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid until
    // the program exits.
    static const QSet<QString> ids{
        QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.google.Chrome.canary"),   QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("com.brave.Browser"),          QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("com.operasoftware.Opera"),
    };
    return ids;
}
