#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class Settings;

// The kind of text target a dictation writes into: editors and terminals, long-form writing, or chat, mail and office
// work. The raw value is the case name; it names the scene's prompt file and goes to the hosted recognizer.
enum class DictationScene { code, write, work };

const QList<DictationScene> &allDictationScenes();
QString toString(DictationScene scene);
// Exact, case-sensitive match of a raw value; anything else is no scene.
std::optional<DictationScene> dictationSceneFromString(const QString &text);

// The application identifiers of the web browsers, whose window titles decide the scene (exact match).
const QSet<QString> &browserBundleIDs();

// The scene fixed in the settings ("dictation.scene" holding a raw value), or none for the automatic choice.
std::optional<DictationScene> configuredDictationScene(const Settings &settings);

// The scene of a target: code for a detected coding tool, else by the application identifier (exact match), else for
// a browser by the first keyword its window title contains (ignoring case under the user's locale); none otherwise.
std::optional<DictationScene> inferDictationScene(const std::optional<QString> &bundleID,
                                                  const std::optional<QString> &codingTool,
                                                  const std::optional<QString> &windowTitle);
