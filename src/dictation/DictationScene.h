#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The kind of text target a dictation writes into: editors and terminals, long-form writing, or chat, mail and office
// work. The raw value is the case name; it names the scene's prompt file and goes to the hosted recognizer.
enum class DictationScene { code, write, work };

const QList<DictationScene> &allDictationScenes();
QString toString(DictationScene scene);
// Exact, case-sensitive match of a raw value; anything else is no scene.
std::optional<DictationScene> dictationSceneFromString(const QString &text);

// The application identifiers of the web browsers, whose window titles decide the scene (exact match).
const QSet<QString> &browserBundleIDs();
