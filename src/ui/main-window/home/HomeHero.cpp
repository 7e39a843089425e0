/*
 * Fills two parts of the home page with widgets: the slogan, headline and how-to line, and the
 * onboarding card with its drawing, steps and button. Both fill functions add to a layout that the
 * caller owns and use that layout's widget as parent and as source of the colours, so the layout
 * must already be installed on a widget. No state is kept between calls: connection, chord and
 * sign-in are taken as they are at the call, and a later change shows once the caller empties the
 * layout and fills it again.
 */
#include "ui/main-window/home/HomeHero.h"

#include "input/HotkeyMonitor.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/main-window/components/KeyCap.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace HomeHero {

namespace {

// A symbol followed by its text, in the step row's font and colour.
QWidget *stepLabel(const QString &symbol, const QString &text, const QString &name, QWidget *parent)
{
    auto *step = new QWidget(parent);
    step->setObjectName(name);
    // The plain text names the whole step for assistive technology, so the step can be read
    // without its symbol.
    step->setAccessibleName(text);
    auto *layout = new QHBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QColor ink = secondaryColor(parent);
    QLabel *icon = symbolLabel(symbol, ink, 11, step);
    icon->setObjectName(name + QStringLiteral(".symbol"));
    layout->addWidget(icon);
    layout->addWidget(styledLabel(text, textFont(11), ink, step));
    return step;
}

} // namespace

// HowTo::chord is returned only when the optional holds a value. fillHero depends on this: it
// dereferences the chord in that case without another test.
HowTo howTo(bool microphoneConnected, const std::optional<KeyChord> &chord)
{
    if (microphoneConnected)
        return HowTo::device;
    return chord ? HowTo::chord : HowTo::connect;
}

// Parts "Ctrl" and "D" give "Ctrl+D"; a single part stands without a plus. HomePage::refresh also
// uses this label in the hero's key, so a chord that is displayed differently makes the hero
// rebuild.
QString chordLabel(const KeyChord &chord, const HotkeyMonitor &keys)
{
    return keys.displayParts(chord).join(QLatin1Char('+'));
}

void fillHero(QBoxLayout *column, bool microphoneConnected, const std::optional<KeyChord> &chord,
              const HotkeyMonitor &keys)
{
    // Widgets are parented to the layout's widget directly. HomePage::clearSection finds the old
    // content as direct children, so a widget parented elsewhere would be left behind.
    QWidget *parent = column->parentWidget();
    QFont slogan = monospacedFont(11, QFont::DemiBold);
    // Absolute spacing adds 1.8 px after each letter whatever the letter's width.
    slogan.setLetterSpacing(QFont::AbsoluteSpacing, 1.8);
    column->addWidget(styledLabel(QStringLiteral("LUMO WITH QUILLON"), slogan, secondaryColor(parent), parent));
    column->addWidget(
        styledLabel(QStringLiteral("跟 AI 干活，用说的。"), textFont(26, QFont::Bold), primaryColor(parent), parent));

    // The line is a widget of its own, so its labels and key caps are removed together with one
    // direct child of the column.
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("quillon.home.howTo"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont font = textFont(13);
    const QColor ink = secondaryColor(parent);
    auto text = [&](const QString &value) { row->addWidget(styledLabel(value, font, ink, line)); };
    switch (howTo(microphoneConnected, chord)) {
    case HowTo::device:
        text(QStringLiteral("点按"));
        row->addWidget(new KeyCap(QStringLiteral("语音键"), line));
        text(QStringLiteral("说话，再点一下结束，"));
        row->addWidget(new KeyCap(QStringLiteral("星芒键"), line));
        text(QStringLiteral("一键发送。"));
        break;
    case HowTo::chord:
        text(QStringLiteral("连上设备拿起就说，也可按"));
        row->addWidget(new KeyCap(chordLabel(*chord, keys), line));
        text(QStringLiteral("开始听写，再按一下结束。"));
        break;
    case HowTo::connect:
        text(QStringLiteral("连接 Quillon，点按语音键开始说话，再点一下结束。"));
        break;
    }
    // Takes the spare width, so that words and key caps stay close together at the leading edge.
    row->addStretch();
    column->addWidget(line);
}

void fillOnboardingCard(QBoxLayout *row, bool microphoneConnected, bool signedIn, std::function<void()> onContinue)
{
    QWidget *parent = row->parentWidget();
    auto *drawing = new QWidget(parent);
    drawing->setFixedSize(52, 102);
    auto *diagram = new DeviceKeyDiagram(std::nullopt, drawing);
    diagram->setScale(0.42);
    const QSize drawn = diagram->sizeHint();
    // The drawing has no layout, so the diagram is centred by hand: a 40 by 90 hint lands at (6,
    // 6) in the 52 by 102 frame. The hint is read after the scale is set, because position and
    // size both come from it.
    diagram->setGeometry((52 - drawn.width()) / 2, (102 - drawn.height()) / 2, drawn.width(), drawn.height());
    row->addWidget(drawing, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(9);
    texts->addWidget(
        styledLabel(QStringLiteral("从连接设备开始"), textFont(15, QFont::DemiBold), primaryColor(parent), parent));
    texts->addWidget(styledLabel(QStringLiteral("连接 Quillon → 登录账号 → 练习开始、结束和发送"), textFont(12),
                                 secondaryColor(parent), parent));
    auto *steps = new QHBoxLayout;
    steps->setSpacing(18);
    // The two steps are independent: the account can be ticked while the device is still pending.
    steps->addWidget(stepLabel(microphoneConnected ? QStringLiteral("checkmark.circle") : QStringLiteral("circle"),
                               microphoneConnected ? QStringLiteral("设备已连接") : QStringLiteral("设备待连接"),
                               QStringLiteral("quillon.home.stepDevice"), parent));
    steps->addWidget(stepLabel(signedIn ? QStringLiteral("checkmark.circle") : QStringLiteral("circle"),
                               signedIn ? QStringLiteral("账号已登录") : QStringLiteral("账号未登录"),
                               QStringLiteral("quillon.home.stepAccount"), parent));
    steps->addStretch();
    texts->addLayout(steps);
    row->addLayout(texts);
    row->addStretch();
    // The stretch before it can shrink to nothing; this spacing still keeps 10 px between the
    // texts and the button.
    row->addSpacing(10);

    auto *button = new QPushButton(QStringLiteral("继续使用引导"), parent);
    button->setObjectName(QStringLiteral("quillon.home.continueOnboarding"));
    // Prominent: filled with the text colour, lettered in the window's. The ground is read from the button's parent
    // as it is now: a rebuilt card takes its old button off before deleting it later, and the card may go first.
    followPalette(button, QStringLiteral("ink.prominent"), [button] {
        const QWidget *ground = button->parentWidget();
        if (!ground)
            return;
        // Starts from the button's own palette, so the roles not set here keep their colours.
        QPalette palette = button->palette();
        palette.setColor(QPalette::Button, primaryColor(ground));
        palette.setColor(QPalette::ButtonText, ground->palette().color(QPalette::Window));
        button->setPalette(palette);
    });
    // Room around the title, as a prominent button has: the style's own margins hug the text.
    button->setMinimumSize(button->sizeHint() + QSize(28, 10));
    // With the parent as context the connection ends when the card is destroyed. The callback is
    // moved into it and must not be used after this line.
    QObject::connect(button, &QPushButton::clicked, parent, std::move(onContinue));
    row->addWidget(button, 0, Qt::AlignVCenter);
}

} // namespace HomeHero
