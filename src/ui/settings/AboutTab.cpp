/*
 * Builds the settings tab that shows the product's identity and update state, the privacy
 * promises, the contact links and the way back into the onboarding. The constructor builds each
 * section's content once and stacks the sections in one scrolling column. After that only the
 * update rows change, through showUpdates, which reads the update checker again on its change
 * signal and after the user flips the automatic switch. Clicks are passed on to the services the
 * tab was given, which it holds by reference, so they must outlive it.
 */
#include "ui/settings/AboutTab.h"

#include "account/AccountAPIClient.h"
#include "account/AppUpdateChecker.h"
#include "dictation/AppController.h"
#include "platform/DesktopServices.h"
#include "support/AppInfo.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/FeedbackSheet.h"
#include "ui/main-window/components/BrandMark.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/PrivacyPoints.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/SettingsSection.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using SettingsSection::tightColumn;

namespace {

const QString kPrivacyHelp = QStringLiteral(
    "润色会附带窗口标题、光标附近的文字，以及当前输入框所在页面或窗口中屏幕可见的最近文字（与光标及选中文字合计最多 "
    "1200 字），用于自然衔接和纠正专名；开启自动学习时，输入后最多 60 "
    "秒在本机观察本次文字的修改，两次相同短词纠正后加入词典，不自动挖掘历史会话。设备回车只模拟普通 "
    "Return，不读取页面控件、输入正文或调用模型。密码框永不读取，自带 Key "
    "时上下文只发给你自己的服务商。\n\n完整说明见「隐私政策」。");

constexpr int kAboutMarkSize = 44;

// The tertiary ink: the secondary one, fainter.
QColor aboutFaintInk(const QWidget *widget)
{
    return textInk(widget, 0.43);
}

// A row of a secondary label, flexible space and the trailing control.
QHBoxLayout *labelledRow(const QString &label, QWidget *trailing, QWidget *parent)
{
    // The layout is made without a parent and gets one when the caller adds it to a column; each
    // call of this helper has to be followed by that.
    auto *line = new QHBoxLayout;
    line->addWidget(styledLabel(label, textFont(TextStyle::body), secondaryColor(parent), parent), 0, Qt::AlignVCenter);
    line->addStretch();
    line->addWidget(trailing, 0, Qt::AlignVCenter);
    return line;
}

} // namespace

AboutTab::AboutTab(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_s(services)
{
    QVBoxLayout *sections = SettingsSection::scrollingColumn(this, QStringLiteral("quillon.about"));
    // The column's parent is the scrolled content widget. The sections are given that widget as
    // parent, not the scroll area itself.
    QWidget *content = sections->parentWidget();
    sections->addWidget(
        SettingsSection::section(QStringLiteral("quillon.about.section.product"), {}, {}, buildHeader(), content));
    sections->addWidget(SettingsSection::section(QStringLiteral("quillon.about.section.privacy"),
                                                 QStringLiteral("我们很在意你的隐私"), kPrivacyHelp, buildPrivacy(),
                                                 content));
    sections->addWidget(SettingsSection::section(QStringLiteral("quillon.about.section.contact"),
                                                 QStringLiteral("反馈与联系"), {}, buildContact(), content));
    sections->addWidget(SettingsSection::section(QStringLiteral("quillon.about.section.onboarding"), {}, {},
                                                 buildOnboarding(), content));
    sections->addStretch();

    connect(&m_s.updates, &UpdateChecker::changed, this, &AboutTab::showUpdates);
    // The signal reports only later changes, so the first state is read here. This must come after
    // buildHeader, because showUpdates writes to m_status without a null check.
    showUpdates();
}

QWidget *AboutTab::buildHeader()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 8);

    auto *identity = new QHBoxLayout;
    identity->setSpacing(14);
    identity->setContentsMargins(0, 6, 0, 6);
    auto *mark = new BrandMark(kAboutMarkSize, primaryColor(box), limeAccent(), box);
    mark->setObjectName(QStringLiteral("quillon.about.mark"));
    identity->addWidget(mark, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(3);
    names->addWidget(styledLabel(QStringLiteral("Quillon"), textFont(18, QFont::Bold), primaryColor(box), box));
    names->addWidget(
        styledLabel(QStringLiteral("跟 AI 干活，用说的。"), textFont(TextStyle::caption), secondaryColor(box), box));
    identity->addLayout(names);
    identity->addStretch();
    QLabel *version = styledLabel(appVersionString(), monospacedFont(11), aboutFaintInk(box), box);
    version->setObjectName(QStringLiteral("quillon.about.version"));
    identity->addWidget(version, 0, Qt::AlignVCenter);
    column->addLayout(identity);

    auto *statusLine = new QHBoxLayout;
    // Starts empty and is filled by showUpdates. It takes the row's stretch and wraps, so a long
    // status grows downwards instead of pushing the check button out.
    m_status = styledLabel({}, textFont(TextStyle::callout), secondaryColor(box), box);
    m_status->setObjectName(QStringLiteral("quillon.about.updateStatus"));
    m_status->setWordWrap(true);
    statusLine->addWidget(m_status, 1, Qt::AlignVCenter);
    column->addLayout(statusLine);
    // A build without a release feed never checks: the status says where its updates come from, and there is no
    // button or switch that could not act.
    if (!m_s.updates.hasFeed())
        return box;
    m_check = new QPushButton(QStringLiteral("检查更新…"), box);
    m_check->setObjectName(QStringLiteral("quillon.about.checkForUpdates"));
    connect(m_check, &QPushButton::clicked, this, [this] { m_s.updates.checkForUpdates(); });
    statusLine->addWidget(m_check, 0, Qt::AlignVCenter);

    // Created in the same branch as m_check. showUpdates tests only m_check before using both, so
    // the two have to be made together.
    m_automatic = SettingsSection::switchRow(column, QStringLiteral("quillon.about.automaticUpdates"),
                                             QStringLiteral("自动检查更新"), QStringLiteral("自动检查更新"), {});
    // A flip goes to the checker first and is then read back. If the checker still answers off
    // after a flip to on, showUpdates puts the switch back to off, and its signal blocker keeps
    // that from coming here again.
    connect(m_automatic, &QAbstractButton::toggled, this, [this](bool on) {
        m_s.updates.updaterController().setAutomaticallyChecksForUpdates(on);
        // The switch shows the checker's value, never its own copy.
        showUpdates();
    });
    return box;
}

void AboutTab::showUpdates()
{
    // The status label exists with or without a release feed, so it is set before the early return
    // that skips the two controls.
    m_status->setText(m_s.updates.status());
    if (!m_check)
        return;
    m_check->setEnabled(m_s.updates.canCheckForUpdates());
    // setChecked emits toggled when the value changes, and the handler of that signal writes to
    // the checker and calls this method again. Blocking it keeps a mere display update from
    // turning into a write.
    const QSignalBlocker quiet(m_automatic);
    m_automatic->setChecked(m_s.updates.automaticallyChecksForUpdates());
}

QWidget *AboutTab::buildPrivacy()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 8);
    int index = 0;
    for (const PrivacyPoints::Point &point : PrivacyPoints::aboutPoints()) {
        auto *row = new QWidget(box);
        // The rows are numbered from zero in the order of the points: the first name ends in
        // "point.0", the second in "point.1". Reordering the points moves these names to other
        // texts.
        row->setObjectName(QStringLiteral("quillon.about.privacy.point.") + QString::number(index++));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(12);
        QLabel *symbol = symbolLabel(point.symbol, secondaryColor(box), 13, row);
        fitToSymbol(symbol, 22, 13);
        line->addWidget(symbol, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        QLabel *title = styledLabel(point.title, textFont(13, QFont::DemiBold), primaryColor(box), row);
        // The names "title" and "detail" repeat in each row, so a search for one has to start at
        // the numbered row, not at the tab.
        title->setObjectName(QStringLiteral("title"));
        texts->addWidget(title);
        QLabel *detail = styledLabel(point.detail, textFont(TextStyle::caption), secondaryColor(box), row);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setWordWrap(true);
        texts->addWidget(detail);
        // The texts get the width that the symbol leaves over, and the wrapped detail breaks its
        // lines within it.
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    auto *links = new QHBoxLayout;
    links->setSpacing(16);
    links->addWidget(
        link(QStringLiteral("quillon.about.privacyPolicy"), QStringLiteral("隐私政策"), &AboutTab::privacyURL, box));
    links->addWidget(link(QStringLiteral("quillon.about.terms"), QStringLiteral("用户协议"), &AboutTab::termsURL, box));
    links->addStretch();
    column->addLayout(links);
    return box;
}

QWidget *AboutTab::buildContact()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 8);
    auto *write = new QPushButton(QStringLiteral("写点什么…"), box);
    write->setObjectName(QStringLiteral("quillon.about.feedback"));
    connect(write, &QPushButton::clicked, this, &AboutTab::showFeedback);
    column->addLayout(labelledRow(QStringLiteral("意见反馈"), write, box));
    // The title is the host the link goes to.
    m_website = link(QStringLiteral("quillon.about.website"), websiteURL().host(), &AboutTab::websiteURL, box);
    column->addLayout(labelledRow(QStringLiteral("官网"), m_website, box));
    return box;
}

QWidget *AboutTab::buildOnboarding()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 8);
    auto *again = new QPushButton(QStringLiteral("重看一遍"), box);
    again->setObjectName(QStringLiteral("quillon.about.onboarding"));
    // The tab only raises the flag on the controller; it opens no onboarding window itself.
    connect(again, &QPushButton::clicked, this, [this] { m_s.controller.setShowOnboarding(true); });
    column->addLayout(labelledRow(QStringLiteral("新手引导"), again, box));

    auto *footer = new QHBoxLayout;
    QLabel *copyright = styledLabel(appCopyrightString(), textFont(TextStyle::caption), aboutFaintInk(box), box);
    copyright->setObjectName(QStringLiteral("quillon.about.copyright"));
    footer->addWidget(copyright);
    footer->addStretch();
    // Only an update the build can find is ever offered for installing.
    if (m_s.updates.hasFeed()) {
        // Tests the same condition as buildHeader, so this note and the check button appear or
        // stay away together.
        footer->addWidget(styledLabel(QStringLiteral("安装更新前会征求你的确认"), textFont(TextStyle::caption),
                                      aboutFaintInk(box), box));
    }
    column->addLayout(footer);
    return box;
}

// Makes a flat button that looks like a link and opens an address on the desktop. The address
// comes as a pointer to a const member function, so one helper serves the privacy, terms and
// website links, and a new link needs only another method of that shape.
QPushButton *AboutTab::link(const QString &name, const QString &title, QUrl (AboutTab::*address)() const,
                            QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(TextStyle::callout));
    setLinkInk(button);
    // The address is formed at the click: a changed service setting counts from then on.
    connect(button, &QPushButton::clicked, this, [this, address] { m_s.desktop.openURL((this->*address)()); });
    return button;
}

QUrl AboutTab::privacyURL() const
{
    return PrivacyPoints::serviceURL(m_s.client, QStringLiteral("/privacy"));
}

QUrl AboutTab::termsURL() const
{
    return PrivacyPoints::serviceURL(m_s.client, QStringLiteral("/terms"));
}

QUrl AboutTab::websiteURL() const
{
    // buildContact also takes the host of this address as the link's title, so a different path
    // here would leave the title as it is.
    return PrivacyPoints::serviceURL(m_s.client, QStringLiteral("/"));
}

FeedbackSheet *AboutTab::feedbackSheet() const
{
    // Null before the first opening and again after the sheet is deleted, since a QPointer clears
    // itself with its object.
    return m_feedback;
}

void AboutTab::showFeedback()
{
    // The pointer is set from the sheet's creation until its deletion, so further clicks in that
    // time do nothing.
    if (m_feedback)
        return;
    // The parent is the top-level window at the time of the call, not the tab, so the sheet
    // belongs to the whole window.
    m_feedback = new FeedbackSheet(m_s.account, m_s.client, window());
    // Deletion on close is what empties m_feedback and lets the next click create a new sheet.
    // Without it a closed sheet would live on under the window, and the check above would refuse
    // each later call.
    m_feedback->setAttribute(Qt::WA_DeleteOnClose);
    m_feedback->open();
}

#include "moc_AboutTab.cpp"
