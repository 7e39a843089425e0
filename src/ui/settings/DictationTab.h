#pragma once

#include "audio/AudioInputDevice.h"
#include "dictation/DictationScene.h"
#include "ui/settings/MicTestLevel.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <functional>

class AppController;
class AudioInput;
class HelpTip;
class ModelCatalog;
class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Settings;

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
    const QString &appendixDraft() const { return m_appendixDraft; }
    DictationScene promptScene() const { return m_promptScene; }
    // A change reloads the prompt draft.
    void setPromptScene(DictationScene scene);
    // Loads the draft of promptScene; the prompt editor fills it.
    void reloadPromptDraft();

    // The content of the prompt and appendix sections, empty until their editors exist.
    QWidget *promptSection() const { return m_promptSection; }
    QWidget *appendixSection() const { return m_appendixSection; }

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
    PermissionRow permissionRow(QVBoxLayout *column, const QString &name, const QString &title,
                                std::function<void()> request);
    QAbstractButton *switchRow(QVBoxLayout *column, const QString &identifier, const QString &title,
                               const QString &hint);

    Services m_s;
    QPointer<AppController> m_controller;
    QVBoxLayout *m_sections = nullptr;

    PermissionRow m_micPermission;
    PermissionRow m_axPermission;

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

    QList<AudioInputDevice> m_devices;
    QString m_appendixDraft;
    DictationScene m_promptScene = DictationScene::code;
};
