#pragma once

#include "llm/DictationScene.h"
#include "platform/AudioInputDevice.h"
#include "ui/settings/AssembledPromptSheet.h"
#include "ui/settings/MicTestLevel.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>

class AppController;
class AudioInput;
class HelpTip;
class ModelCatalog;
class PostProcess;
class QButtonGroup;
class QPlainTextEdit;
class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SavedDraftEditor;
class Settings;
class StatusMark;

// The settings tab "听写": seven sections in a scrolling column — permissions, microphone (input device and level
// test), main purpose (the scene), smart translation (automatic learning, translation), polish, and the slots of the
// prompt and appendix editors. Controls write their setting the moment they change and nothing else, except that
// switching automatic learning off ends the correction watch under way. Each showing re-reads the permissions and
// the device list and reloads the drafts; leaving the tab (another tab, another page, the window hidden) ends a
// microphone test. Main thread.
class DictationTab final : public QScrollArea {
    Q_OBJECT
public:
    static inline const QString kMicDeviceKey = QStringLiteral("mic.deviceUID");
    static inline const QString kSceneKey = QStringLiteral("dictation.scene");

    struct Services {
        AppController &controller;
        Settings &settings;
        // The device list of the input picker, read at each showing.
        const AudioInput &audioInput;
        // The polish slot's key, for the missing-key warning.
        const ModelCatalog &catalog;
        // CorrectionObserver::finish: ends the watch of the last insertion (false: learn nothing from it).
        std::function<void(bool evaluate)> finishCorrectionObservation;
        // The scene prompt files and the prompt builder of polish.
        const PostProcess &postProcess;
        // DictionaryStore::promptTerms of the shared dictionary, for the assembled-prompt preview. Both functions
        // are required.
        std::function<QStringList()> promptTerms;
    };

    explicit DictationTab(Services services, QWidget *parent = nullptr);
    ~DictationTab() override;

    // The notes under the scene picker, the polish switch and the translation switch.
    static QString sceneNote(const QString &storedScene);
    static QString polishStatus(bool polishOn, bool translationOn);
    static QString translationStatus(bool translationOn);
    // Polish on, own providers ("app.useCustom") on, and no key for the polish slot.
    bool missingKeyWarningApplies() const;

    // The view-local state of the showing: the listed devices, the appendix draft and the scene the prompt editor
    // shows (never the scene dictation uses).
    const QList<AudioInputDevice> &devices() const { return m_devices; }
    const QString &appendixDraft() const;
    DictationScene promptScene() const { return m_promptScene; }
    // A change reloads the prompt draft.
    void setPromptScene(DictationScene scene);
    // Clears the save error and loads promptScene's prompt in force (override or built-in) as saved text and draft.
    void reloadPromptDraft();

    // The content of the prompt and appendix sections.
    QWidget *promptSection() const { return m_promptSection; }
    QWidget *appendixSection() const { return m_appendixSection; }

    // The prompt editor: the draft is dirty exactly when it differs from the saved text, character for character.
    const QString &promptDraft() const { return m_promptDraft; }
    const QString &promptSaved() const { return m_promptSaved; }
    bool promptIsOverride() const { return m_promptIsOverride; }
    const std::optional<QString> &promptError() const { return m_promptError; }
    bool showPromptEditor() const { return m_showPromptEditor; }
    bool promptDirty() const { return m_promptDraft != m_promptSaved; }
    void togglePromptEditor();
    // Writes the draft as the scene's override (a blank draft removes it) and reloads; a failure shows
    // "保存失败：…" and changes nothing else.
    void savePrompt();
    // Removes the scene's override, then reloads (without one this only discards the draft).
    void resetPrompt();
    // The prompt help, naming the folder the overrides are written to (the home folder written "~").
    static QString promptHelp(const QString &promptsFolder);

    // The appendix editor: the saved value is the setting, the draft is dirty when it differs in any character.
    QString customAppendix() const;
    bool appendixDirty() const { return appendixDraft() != customAppendix(); }
    // Stores the draft exactly as typed.
    void saveAppendix();
    // Empties the draft, then the setting.
    void clearAppendix();

    // The preview of the saved prompt of promptScene (never the draft) with the trimmed saved appendix and the
    // dictionary, built as a dictation without context builds it.
    PromptPreview makeAssembledPreview() const;
    // "查看实际发出的": takes a snapshot and presents it in a sheet; closing the sheet drops it.
    void showAssembledPrompt();
    const std::optional<PromptPreview> &assembledPreview() const { return m_assembledPreview; }
    AssembledPromptSheet *assembledSheet() const { return m_sheet; }

    // The test button's action: stops a running test, else starts one.
    void toggleMicTest();
    MicTestLevel *micTestLevel() const { return m_level; }

Q_SIGNALS:
    void promptDraftReloaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct PermissionRow {
        QLabel *symbol = nullptr;
        QLabel *title = nullptr;
        QPushButton *grant = nullptr;
    };

    void appeared();
    void listDevices();
    void redraw();
    void showPermissions();
    void followMicTest(bool testing);
    void stopMicTest();

    QWidget *buildPermissions();
    QWidget *buildMicrophone();
    QWidget *buildScene();
    QWidget *buildTranslation();
    QWidget *buildPolish();
    QWidget *buildPromptEditor();
    QWidget *buildAppendixEditor();
    void showPromptState();
    void showAppendixState();
    void closeAssembledPrompt();
    PermissionRow permissionRow(QVBoxLayout *column, const QString &name, const QString &title,
                                std::function<void()> request);
    QAbstractButton *switchRow(QVBoxLayout *column, const QString &identifier, const QString &title,
                               const QString &hint);

    Services m_s;
    QPointer<AppController> m_controller;
    QVBoxLayout *m_sections = nullptr;

    PermissionRow m_micPermission;
    PermissionRow m_axPermission;
    // The offer of the desktop's assistive-technology switch, shown only while it is off.
    QWidget *m_assistiveOffer = nullptr;

    QComboBox *m_microphone = nullptr;
    std::function<void()> m_selectMicrophone;
    QPushButton *m_micTest = nullptr;
    QPointer<MicTestLevel> m_level;
    QWidget *m_testRow = nullptr;

    QComboBox *m_scene = nullptr;
    QLabel *m_sceneNote = nullptr;
    QLabel *m_translationStatus = nullptr;
    QLabel *m_polishStatus = nullptr;
    QLabel *m_missingKey = nullptr;

    QWidget *m_promptSection = nullptr;
    QWidget *m_appendixSection = nullptr;
    SavedDraftEditor *m_appendix = nullptr;

    QButtonGroup *m_promptScenes = nullptr;
    QWidget *m_promptScenePicker = nullptr;
    QLabel *m_promptBadge = nullptr;
    QPushButton *m_promptPreview = nullptr;
    QPushButton *m_promptEdit = nullptr;
    QWidget *m_promptEditorGroup = nullptr;
    QPlainTextEdit *m_promptEditor = nullptr;
    QLabel *m_promptErrorLabel = nullptr;
    StatusMark *m_promptStatus = nullptr;
    QPushButton *m_promptReset = nullptr;
    QPushButton *m_promptSave = nullptr;
    // What the editor gave back right after the saved text was put into it: the same text typed back is clean even
    // where the editor normalises line breaks.
    QString m_promptShown;

    QList<AudioInputDevice> m_devices;
    DictationScene m_promptScene = DictationScene::code;
    QString m_promptDraft;
    QString m_promptSaved;
    bool m_promptIsOverride = false;
    std::optional<QString> m_promptError;
    bool m_showPromptEditor = false;
    std::optional<PromptPreview> m_assembledPreview;
    QPointer<AssembledPromptSheet> m_sheet;
};
