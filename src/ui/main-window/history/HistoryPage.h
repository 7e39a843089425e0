#pragma once

#include "stores/AgentHistoryRow.h"
#include "stores/DictationRecord.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>

class AgentHistoryStore;
class DeliveryProgress;
class DesktopServices;
class HistoryAudioPlayer;
class HistoryStore;
class QDialog;
class QListWidget;
class QMenu;
class QMessageBox;
class QAction;
class QActionGroup;
class QToolButton;
class QVBoxLayout;
class Settings;

// What the page works on: the process-wide stores, the one audio player, the settings and the desktop.
struct HistoryPageServices {
    HistoryStore &history;
    AgentHistoryStore &agentHistory;
    HistoryAudioPlayer &player;
    Settings &settings;
    DesktopServices &desktop;
    QString sessionsDirectory; // the folder of the agent session logs
    // A dictation's text on its way to its target: its record joins the list once the text is there.
    const DeliveryProgress &delivery;
};

// Views that other parts of the window provide. Until one is given, the control that would open it is hidden.
struct HistoryPageViews {
    // One agent run of the list; onOpen presents its detail sheet.
    std::function<QWidget *(const AgentHistoryRow &row, bool debugVerbose, std::function<void()> onOpen,
                            QWidget *parent)>
        agentRow;
    std::function<QDialog *(const AgentHistoryRow &row, bool debugVerbose, QWidget *parent)> agentDetail;
    // Corrects one dictation's delivered text and learns from it.
    std::function<QDialog *(const DictationRecord &record, QWidget *parent)> correction;
    std::function<QDialog *(QWidget *parent)> mining;
};

// The history page of the main window: dictations and past agent runs in two tabs, each a list with multiple
// selection, row menus and its own header-bar items. Everything it changes goes through the stores; it shows no
// errors of its own. Main thread.
class HistoryPage final : public QWidget {
    Q_OBJECT
public:
    enum class Tab { dictation, agent };

    HistoryPage(HistoryPageServices services, HistoryPageViews views = {}, QWidget *parent = nullptr);
    ~HistoryPage() override;

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    const QSet<QUuid> &selection() const { return m_selection; }
    const QSet<QString> &agentSelection() const { return m_agentSelection; }

    // What is open now, for the window and for tests; null when nothing is.
    QMenu *contextMenu() const;
    QMessageBox *confirmation() const;
    QDialog *sheet() const;
    QMenu *optionsMenu() const { return m_options; }
    QMenu *agentOptionsMenu() const { return m_agentOptions; }

    void deleteSelected();
    void deleteRecord(const QUuid &id);
    void clearAllRecords();
    void deleteSelectedAgentRuns();
    void deleteAgentRun(const QString &id);
    void clearAllAgentLogs();
    void reloadAgentHistoryIfShown();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *layout);
    void buildOptionsMenus();
    void rebuildContent();
    QWidget *emptyView(const QString &title, const QString &symbol, const QString &description);
    QWidget *dictationList();
    // Brings the dictation list in line with the store by the records that changed.
    void syncDictationList();
    // Takes in the store's changes that waited for the page to be shown or for a delivery to end.
    void takeInRecords();
    QWidget *agentList();
    void updateToolbar();
    void settingChanged(const QString &key);
    void showDictationMenu(QListWidget *list, const QPoint &pos);
    void showAgentMenu(QListWidget *list, const QPoint &pos);
    QMenu *newContextMenu();
    void confirm(const QString &title, const QString &message, std::function<void()> onClear);
    void present(QDialog *sheet);
    void openDetail(const DictationRecord &record);
    void openAgentDetail(const AgentHistoryRow &row);

    HistoryPageServices m_services;
    HistoryPageViews m_views;
    Tab m_tab = Tab::dictation;
    bool m_verbose = false;
    QSet<QUuid> m_selection;
    // The store changed while the page was not on screen or a dictation's text was on its way.
    bool m_recordsDirty = false;
    QSet<QString> m_agentSelection;

    QToolButton *m_dictationTab = nullptr;
    QToolButton *m_agentTab = nullptr;
    QToolButton *m_deleteSelected = nullptr;
    QToolButton *m_mining = nullptr;
    QToolButton *m_optionsButton = nullptr;
    QToolButton *m_agentDeleteSelected = nullptr;
    QToolButton *m_agentOptionsButton = nullptr;
    QMenu *m_options = nullptr;
    QMenu *m_agentOptions = nullptr;
    QAction *m_saveAudio = nullptr;
    QAction *m_saveAudioNote = nullptr;
    QActionGroup *m_retention = nullptr;
    QAction *m_clearAll = nullptr;
    QAction *m_revealFolder = nullptr;
    QAction *m_agentClearAll = nullptr;

    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QMenu> m_contextMenu;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QDialog> m_sheet;
};
