#pragma once

#include "llm/DictationContext.h"
#include "llm/DictationScene.h"
#include "support/AppError.h"
#include "support/CancelToken.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class LLMClient;
class Settings;

// A failed smart-translation run; message() is the reason recorded for the dictation.
class PostProcessingError : public AppError {
public:
    explicit PostProcessingError(QString reason)
        : AppError(std::move(reason))
    {}
    QString reason() const { return m_message; }
};

// The model's answer to a polish run was refused; candidate is that answer as received.
class PolishRejected : public AppError {
public:
    PolishRejected(QString reason, std::optional<QString> candidate)
        : AppError(std::move(reason))
        , m_candidate(std::move(candidate))
    {}
    QString reason() const { return m_message; }
    const std::optional<QString> &candidate() const { return m_candidate; }

private:
    std::optional<QString> m_candidate;
};

// Polish and smart translation of a final transcript: the system prompt (fixed sections, the scene prompt the user
// may override per scene, the dictionary, references about the focused application and field, the user's appendix,
// the language directive) and the one chat call that rewrites the text. Settings are read at every use, so a change
// applies to the next dictation. Main thread.
class PostProcess {
public:
    // The configured scene, or none for the automatic choice.
    using ConfiguredScene = std::function<std::optional<DictationScene>()>;
    // The scene of a target from its application identifier, coding tool and window title (each possibly empty).
    using InferScene = std::function<std::optional<DictationScene>(const QString &bundleID, const QString &codingTool,
                                                                   const QString &windowTitle)>;

    static inline const QString kTranslateEnabledKey = QStringLiteral("translate.enabled");
    static inline const QString kPolishEnabledKey = QStringLiteral("postprocess.enabled");
    static inline const QString kSpokenCommandsKey = QStringLiteral("postprocess.spokenCommands");
    static inline const QString kCustomAppendixKey = QStringLiteral("postprocess.customAppendix");

    // Longest request timeout of a run, in seconds.
    static constexpr double kMaxTimeoutSeconds = 90;

    // dataDirectory holds the folder "prompts" of the scene overrides. Both functions are required.
    PostProcess(Settings &settings, QString dataDirectory, LLMClient &client, ConfiguredScene configured,
                InferScene infer);

    bool isTranslateEnabled() const;
    bool isPolishEnabled() const;
    bool spokenCommandsEnabled() const;
    // The stored appendix, trimmed.
    QString customAppendix() const;

    // The configured scene, else the scene inferred from the context, else write.
    DictationScene effectiveScene(const std::optional<DictationContext> &context) const;

    // The whole system prompt. scene: the settings preview's choice; none picks the effective scene of the context.
    QString buildSystemPrompt(const std::optional<DictationContext> &context, const QStringList &dictionaryLines,
                              std::optional<DictationScene> scene, const QString &appendix) const;

    QString scenePromptPath(DictationScene scene) const;
    // The override file exists, decodes as UTF-8 and is not blank.
    bool customScenePrompt(DictationScene scene) const;
    // The override's text as stored when it is in force, else the built-in prompt.
    QString scenePrompt(DictationScene scene) const;
    // Writes the override atomically; a blank text resets the scene instead. Throws AppError with the system's text.
    void saveScenePrompt(const QString &text, DictationScene scene) const;
    // Deletes the override; failures are ignored.
    void resetScenePrompt(DictationScene scene) const;
    static QString builtinScenePrompt(DictationScene scene);

    static QString languageDirective(bool translate, bool polish);
    // A name or title for a one-line reference: trimmed, without line breaks, "#", "<" and ">", first 100
    // characters; none when nothing is left.
    static std::optional<QString> sanitizeContextField(const std::optional<QString> &text);
    static std::optional<QString> targetAppSection(const std::optional<QString> &appName,
                                                   const std::optional<QString> &windowTitle);
    static std::optional<QString> screenSection(const std::optional<QString> &screenText);
    static QString dictionarySection(const QStringList &lines);
    static std::optional<QString> fieldContextSection(const std::optional<QString> &fieldText,
                                                      const std::optional<QString> &selectedText,
                                                      const std::optional<QString> &role,
                                                      const std::optional<QString> &label,
                                                      const std::optional<QString> &placeholder);

    // The request timeout for a text of n characters: base × n / 225 when that is at least base, at most 90 s.
    static double requestTimeout(double base, qsizetype characters);

    // The text to deliver: the raw text when polish and translation are both off, else the model's answer as
    // received. With translation on every failure but a cancel is a PostProcessingError; with it off an empty answer
    // is PolishRejected and other failures pass unchanged. A cancel is CancelledError, also when the reply has come.
    QCoro::Task<QString> process(QString rawText, std::optional<DictationContext> context, QStringList dictionaryLines,
                                 CancelToken token = {});

    // Turns the polish settings of older versions into "postprocess.enabled"; once per launch.
    static void migrateLegacySettings(Settings &settings);

private:
    Settings &m_settings;
    QString m_dataDirectory;
    LLMClient &m_client;
    ConfiguredScene m_configured;
    InferScene m_infer;
};
