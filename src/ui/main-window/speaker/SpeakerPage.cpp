/*
 * Shows the stored recordings as rows and carries out their play, reveal and delete actions. Play
 * and reveal both go through ensureWAV, which finds or makes the WAV and only then lets the shared
 * player or the desktop have it. What the page shows comes from the store's sessions, m_busy and
 * m_errorText; a change to one of them ends in rebuild(), which makes the rows anew. Deletion
 * takes two steps: requestDelete keeps the session and opens the dialog, deleteConfirmed uses it
 * up.
 */
#include "ui/main-window/speaker/SpeakerPage.h"

#include "platform/DesktopServices.h"
#include "speech/SpeakerSessionStore.h"
#include "support/AppError.h"
#include "support/QueueFuture.h"
#include "support/TaskHandle.h"
#include "ui/MessageBoxSizing.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/PageScroll.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/speaker/SpeakerAudioPlayer.h"
#include "ui/main-window/speaker/SpeakerRow.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kSpeakerPageName = QStringLiteral("quillon.speakerPage.");

// Built once and then only shown or hidden by rebuild(). The stretches above and below keep the
// text in the middle of the page.
QWidget *emptyState(QWidget *parent)
{
    auto *empty = new QWidget(parent);
    empty->setObjectName(kSpeakerPageName + QStringLiteral("empty"));
    auto *layout = new QVBoxLayout(empty);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    title->addStretch(1);
    title->addWidget(symbolLabel(QStringLiteral("waveform.circle"), secondaryColor(empty), 28, empty));
    QLabel *titleText =
        styledLabel(QStringLiteral("还没有演讲录音"), textFont(TextStyle::title2), primaryColor(empty), empty);
    // Starts from the label's own font so that only the weight changes and the title size stays.
    QFont bold = titleText->font();
    bold.setWeight(QFont::DemiBold);
    titleText->setFont(bold);
    titleText->setObjectName(QStringLiteral("title"));
    title->addWidget(titleText);
    title->addStretch(1);
    layout->addLayout(title);
    QLabel *description = styledLabel(
        QStringLiteral("在首页或托盘菜单打开「演讲者模式」，再长按设备语音键 1 秒即可开始整场录音，再长按 1 秒结束。\n"
                       "录音期间两个键点按翻页，切到浏览器后可上下翻动网页；星芒键长按说命令，听写与翻译会暂停。"),
        textFont(TextStyle::body), secondaryColor(empty), empty);
    description->setObjectName(QStringLiteral("description"));
    description->setTextFormat(Qt::PlainText);
    description->setAlignment(Qt::AlignHCenter);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch(1);
    return empty;
}

// What the worker thread reports: nothing on success, else the decoder's reason.
std::optional<QString>
decodeOffThread(const std::function<void(const QString &, const QString &, std::optional<qint64>)> &decode,
                const QString &recording, const QString &wav, qint64 sessionLengthMs)
{
    // Every exception ends here as a text, so the awaiting side has one plain result to look at
    // and nothing is thrown through the future.
    try {
        decode(recording, wav, sessionLengthMs);
        return std::nullopt;
    } catch (const AppError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// Compares ids only, so it still finds a session whose other fields have changed since the caller
// copied it.
bool storeHolds(const SpeakerSessionStore &store, const QUuid &id)
{
    const QList<SpeakerSession> &sessions = store.sessions();
    return std::any_of(sessions.cbegin(), sessions.cend(), [&](const SpeakerSession &s) { return s.id == id; });
}

} // namespace

SpeakerPage::SpeakerPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("quillon.speakerPage"));
    m_list = addPageScrollArea(this, kSpeakerPageName + QStringLiteral("list"));
    auto *content = new QWidget(m_list);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    m_errorLine = new QWidget(content);
    m_errorLine->setObjectName(kSpeakerPageName + QStringLiteral("error"));
    auto *errorLayout = new QHBoxLayout(m_errorLine);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorLayout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), warningColor(), 12, m_errorLine));
    m_errorLabel = styledLabel(QString(), textFont(12), warningColor(), m_errorLine);
    m_errorLabel->setObjectName(QStringLiteral("text"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    errorLayout->addWidget(m_errorLabel, 1);
    column->addWidget(m_errorLine);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    column->addLayout(m_rows);
    column->addStretch(1);
    m_list->setWidget(content);

    // The first play waits for the sound module: that it is missing is known only then.
    connect(&m_services.player, &SpeakerAudioPlayer::missingLibraryFound, this, [this] {
        if (const std::optional<QString> missing = m_services.player.missingLibrary())
            setErrorText(missing);
    });

    m_empty = emptyState(this);
    // Relies on addPageScrollArea having given the page its layout. The list and the empty state
    // share it, and rebuild() shows one of them at a time.
    layout()->addWidget(m_empty);

    connect(&m_services.store, &SpeakerSessionStore::sessionsChanged, this, &SpeakerPage::rebuild);
    // The store signals only later changes, so the sessions it already holds are shown here.
    rebuild();
}

// Null once the dialog has been deleted. Defined here because reading the guarded pointer needs
// the complete QMessageBox type.
QMessageBox *SpeakerPage::confirmation() const
{
    return m_confirmation;
}

// Brings the whole page in line with the store, m_busy and m_errorText. Rows are not updated in
// place: each gets its session and busy state when made, so every change of these has to come
// through here.
void SpeakerPage::rebuild()
{
    const QList<SpeakerSession> &sessions = m_services.store.sessions();
    m_empty->setVisible(sessions.isEmpty());
    m_list->setVisible(!sessions.isEmpty());
    m_errorLine->setVisible(m_errorText.has_value());
    m_errorLabel->setText(m_errorText.value_or(QString()));

    // A row's own button may be running this rebuild: old rows go on a later turn of the event loop.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from the row widget and has to be
        // deleted on its own.
        delete item;
    }
    for (const SpeakerSession &session : sessions) {
        // Each action holds its own copy of the session, as the store's list may change while the
        // row is still there.
        SpeakerRow::Actions actions{[this, session] { togglePlay(session); }, [this, session] { reveal(session); },
                                    [this, session] { requestDelete(session); }};
        m_rows->addWidget(new SpeakerRow(session, m_busy.contains(session.id), std::move(actions), m_list->widget()));
    }
}

// An unchanged text returns early, which spares the rows a needless rebuild. No text hides the
// error line.
void SpeakerPage::setErrorText(std::optional<QString> text)
{
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    rebuild();
}

// Only a real change rebuilds the rows; setting the same state twice does nothing.
void SpeakerPage::setBusy(const QUuid &id, bool busy)
{
    if (busy == m_busy.contains(id))
        return;
    if (busy)
        m_busy.insert(id);
    else
        m_busy.remove(id);
    rebuild();
}

// A static coroutine whose parameters are copies, so they live in its own frame while it waits and
// neither the page nor the caller's session has to survive. The references inside services must
// stay valid until it ends. The order is: find the recording, use a WAV that is already there,
// otherwise mark the row busy, decode, and look again at what changed meanwhile.
QCoro::Task<std::optional<QString>> SpeakerPage::ensureWAV(QPointer<SpeakerPage> page, Services services,
                                                           SpeakerSession session)
{
    const std::optional<QString> recording = services.store.audioURL(session);
    if (!recording) {
        if (page)
            page->setErrorText(QStringLiteral("找不到这次录音的音频文件"));
        co_return std::nullopt;
    }
    const QString wav = SpeakerSessionStore::wavPathFor(*recording);
    // A WAV from an earlier conversion is returned before any busy mark, so the row does not
    // change.
    if (QFileInfo(wav).isFile())
        co_return wav;
    // Its row shows the indicator, so only a second page or a quick repeat could get here: one decode is enough.
    if (page && page->m_busy.contains(session.id))
        co_return std::nullopt;
    if (page)
        page->setBusy(session.id, true);

    // A damaged gap record could otherwise ask for hours of silence that the session never had.
    const qint64 sessionLengthMs = services.store.possibleLengthMs(session);
    // Takes only copies, with the length worked out beforehand: the worker thread never touches
    // the page or the store.
    std::function<std::optional<QString>()> work = [decode = services.decode, source = *recording, wav,
                                                    sessionLengthMs] {
        return decodeOffThread(decode, source, wav, sessionLengthMs);
    };
    QFuture<std::optional<QString>> future = runOnThreadPool(std::move(work));
    // The event loop runs on while this waits. The page may be closed or the recording deleted by
    // then, so both are checked again below.
    const std::optional<QString> failure = co_await future;

    // Comes before the exits below, so that success, failure and deletion all take the indicator
    // off the row.
    if (page)
        page->setBusy(session.id, false);
    // Deleted while converting: the store's clean-up may already have run, so a WAV would stay behind, and a
    // failure (the recording vanished under the decoder) is no news to the user who deleted it.
    if (!storeHolds(services.store, session.id)) {
        QFile::remove(wav);
        co_return std::nullopt;
    }
    // Without a page the failure is dropped; the caller gets no path in either case and does
    // nothing more.
    if (failure) {
        if (page)
            page->setErrorText(QStringLiteral("转换音频失败：") + *failure);
        co_return std::nullopt;
    }
    // A successful conversion clears the message left by an earlier failure.
    if (page)
        page->setErrorText(std::nullopt);
    co_return wav;
}

// The coroutine takes copies because the reference may belong to a row's action: marking the row
// busy rebuilds the list, and the old row is deleted while the conversion is still running. The
// token is not used, so closing the page does not stop the work.
void SpeakerPage::togglePlay(const SpeakerSession &session)
{
    TaskHandle::start([page = QPointer(this), services = m_services, session](CancelToken) -> QCoro::Task<void> {
        const std::optional<QString> wav = co_await ensureWAV(page, services, session);
        if (!wav)
            co_return;
        services.player.toggle(*wav);
        // Without the sound module no recording plays: the user is told so here, where play did nothing.
        if (page)
            if (const std::optional<QString> missing = services.player.missingLibrary())
                page->setErrorText(missing);
    });
}

// Works like togglePlay, but needs the page only within ensureWAV, for the busy mark and any
// error.
void SpeakerPage::reveal(const SpeakerSession &session)
{
    TaskHandle::start([page = QPointer(this), services = m_services, session](CancelToken) -> QCoro::Task<void> {
        const std::optional<QString> wav = co_await ensureWAV(page, services, session);
        if (wav)
            services.desktop.reveal(*wav);
    });
}

void SpeakerPage::requestDelete(const SpeakerSession &session)
{
    // At most one confirmation is open. The old box goes before the new session is stored, so its
    // finished handler can no longer clear that session.
    if (m_confirmation)
        delete m_confirmation.data();
    m_confirmDelete = session;
    auto *box = new QMessageBox(this);
    box->setObjectName(kSpeakerPageName + QStringLiteral("confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("删除这次录音？"));
    box->setText(QStringLiteral("删除这次录音？"));
    box->setInformativeText(QStringLiteral("录音文件会被永久删除，无法恢复。"));
    QPushButton *remove = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("delete"));
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Escape and the default button both mean cancel, so pressing Enter or Escape at once deletes
    // nothing.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    MessageBoxSizing::fitTitle(box);
    // QMessageBox emits buttonClicked before finished, so the session is still set when
    // deleteConfirmed() looks for it.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *button) {
        if (button == remove)
            deleteConfirmed();
    });
    // However the dialog closes, nothing waits for confirmation any more.
    connect(box, &QDialog::finished, this, [this] { m_confirmDelete.reset(); });
    // The box deletes itself on closing and the guarded pointer then turns null. open() returns at
    // once, so the answer arrives only through the two connections above.
    m_confirmation = box;
    box->open();
}

void SpeakerPage::deleteConfirmed()
{
    // Taking the session out first makes a second call do nothing, as does a call with no
    // confirmation pending.
    if (const std::optional<SpeakerSession> session = std::exchange(m_confirmDelete, std::nullopt)) {
        // Playback stops whichever recording is sounding, and before the removal, so the player is
        // not left on a file that is being deleted.
        m_services.player.stop();
        m_services.store.remove(session->id);
    }
}

#include "moc_SpeakerPage.cpp"
