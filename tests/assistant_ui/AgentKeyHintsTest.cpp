/*
 * Checks the key hints shown while a task waits for the user, from the choice of segments to their
 * place in the row. The first test runs a table through hintSegments, which combines the task's
 * pending request and status, the stored bindings, the key mapping and an idle callback. The
 * second takes commandChordText alone, whose result the chord cases expect inside a key segment.
 * The layout tests need no task: they give HintRow segments directly and judge positions against
 * the row's own measured width, so no pixel position of the text is written down.
 */
#include "FakeAgentTaskManager.h"
#include "FakeKeyboardMapping.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "agent/AgentTask.h"
#include "platform/KeyChord.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"
#include "support/Settings.h"
#include "ui/assistant/AgentKeyHints.h"
#include "ui/assistant/HintRow.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Segment = HintRow::Segment;

Segment key(const QString &text)
{
    return Segment::key(text);
}
Segment word(const QString &text)
{
    return Segment::word(text);
}
const Segment sep = Segment::sep();

// Keys go in brackets, a separator becomes a bar and words stay bare, so the deny pair reads
// "[esc] 拒绝" and a failed case prints two readable lines.
std::string describe(const QList<Segment> &segments)
{
    QStringList out;
    for (const Segment &s : segments)
        out.append(s.kind == Segment::Kind::key ? "[" + s.text + "]" : s.kind == Segment::Kind::sep ? "|" : s.text);
    return out.join(' ').toStdString();
}

// alwaysApproval makes the same request as approval but with its fourth field true, which adds the
// Shift+⏎ hint when the user is idle.
enum class Waiting { approval, alwaysApproval, question, input, nothing };

} // namespace

TEST(AgentKeyHints, WhatTheLineNamesForEachBindingKeyboardAndRequest)
{
    // The stored form of a chord and the text expected for it: the modifiers become 左 Ctrl and 左
    // Alt, and key49 becomes 空格 under this mapping.
    const QString chordText = QStringLiteral("leftControl+leftOption+key49");
    const QString chord = QStringLiteral("左 Ctrl+左 Alt+空格");
    const FakeKeyboardMapping keys;
    // Ends the hints of each approval that is still open. Refusing is offered while the user types
    // too; only the allow part in front of it comes and goes.
    const QList<Segment> deny{key("esc"), word("拒绝")};
    struct Case {
        const char *name;
        Waiting waiting;
        // An empty map leaves the defaults in force, where key2Hold starts a command. Rebinding
        // that one gesture to dictation leaves no way to speak an answer, and the hint then asks
        // for a binding.
        QMap<QString, QString> settings;
        // What the idle callback returns. An approval names ⏎ only when this is true, whereas the
        // request for files offers ⏎ even while typing.
        bool idle = false;
        // The initializer applies only where a case leaves the field out. A case that writes {}
        // gets a Status made from empty braces, which must not count as finished, or its expected
        // hints would be missing.
        AgentTask::Status status = AgentTask::Status::running();
        bool byVoice = false;
        QList<Segment> segments;
    };
    // Several cases fix a precedence. For an approval, a gesture bound to approve hides the
    // command chord; for a question, the chord is named instead of the default key2Hold gesture.
    // Of two approve gestures only one appears, key1Hold rather than key2Tap.
    const QList<Case> cases = {
        {"finished", Waiting::approval, {}, true, AgentTask::Status::done(), false, {}},
        {"failed", Waiting::question, {}, true, AgentTask::Status::failed("x"), false, {}},
        {"nothing asked", Waiting::nothing, {}, true, AgentTask::Status::running(), false, {}},
        {"typing", Waiting::approval, {}, false, {}, false, deny},
        {"typing, allow always", Waiting::alwaysApproval, {}, false, {}, false, deny},
        {"idle", Waiting::approval, {}, true, {}, false, QList<Segment>{key("⏎"), word("允许"), sep} + deny},
        {"idle, allow always",
         Waiting::alwaysApproval,
         {},
         true,
         {},
         false,
         QList<Segment>{key("⏎"), word("允许"), sep, key("Shift+⏎"), word("本次都允许"), sep} + deny},
        {"two approve gestures",
         Waiting::approval,
         {{"device.action.key2Tap", "approve"}, {"device.action.key1Hold", "approve"}},
         true,
         {},
         false,
         QList<Segment>{key("⏎"), word("或"), key("语音键·长按"), word("允许"), sep} + deny},
        {"a gesture replaces the chord",
         Waiting::approval,
         {{"hotkey.chord.command", chordText}, {"device.action.key2Hold", "approve"}},
         false,
         {},
         false,
         QList<Segment>{key("星芒键·长按"), word("允许"), sep} + deny},
        {"the chord approves",
         Waiting::approval,
         {{"hotkey.chord.command", chordText}},
         true,
         {},
         false,
         QList<Segment>{key("⏎"), word("或"), key(chord), word("允许"), sep} + deny},
        {"the retired return never approves",
         Waiting::approval,
         {{"device.action.key1Tap", "injectCommandReturn"}},
         false,
         {},
         false,
         deny},
        {"question, defaults", Waiting::question, {}, true, {}, false, {key("星芒键·长按"), word("直接说出回答")}},
        {"question, chord",
         Waiting::question,
         {{"hotkey.chord.command", chordText}},
         false,
         {},
         false,
         {word("点按"), key(chord), word("直接说出回答")}},
        {"question, unparsable chord",
         Waiting::question,
         {{"hotkey.chord.command", "leftControl+banana"}},
         false,
         {},
         false,
         {key("星芒键·长按"), word("直接说出回答")}},
        {"question, no command key",
         Waiting::question,
         {{"device.action.key2Hold", "dictation"}},
         false,
         {},
         false,
         {word("给命令模式绑个快捷键或设备键, 就能开口回答")}},
        {"question, retired and translation bindings skipped",
         Waiting::question,
         {{"device.action.key2Hold", "translation"}, {"device.action.key1Tap", "injectCommandReturn"}},
         false,
         {},
         false,
         {word("给命令模式绑个快捷键或设备键, 就能开口回答")}},
        {"question, another gesture speaks",
         Waiting::question,
         {{"device.action.key2Hold", "injectCommandReturn"}, {"device.action.key2Tap", "command"}},
         false,
         {},
         false,
         {key("星芒键·点按"), word("直接说出回答")}},
        {"question, unknown binding falls back",
         Waiting::question,
         {{"device.action.key2Hold", "fly"}},
         false,
         {},
         false,
         {key("星芒键·长按"), word("直接说出回答")}},
        {"question answered by voice", Waiting::question, {}, true, {}, true, {word("说完再点一下结束")}},
        {"files, typing",
         Waiting::input,
         {},
         false,
         {},
         false,
         {key("⏎"), word("用剪贴板"), sep, key("esc"), word("跳过")}},
    };
    for (const Case &c : cases) {
        // A new directory for each case keeps its bindings out of the next one. Locals are
        // destroyed in reverse order, so the task goes first, then io, the queue and the clock,
        // and the directory last.
        QTemporaryDir dir;
        Settings settings(dir.filePath("settings.json"));
        for (auto it = c.settings.cbegin(); it != c.settings.cend(); ++it)
            settings.setValue(it.key(), it.value());
        TestClock clock;
        SerialQueue queue{kStoreIOQueueLabel};
        StoreIO io{dir.filePath("data"), queue, clock};
        AgentTask task(QStringLiteral("g"), io, clock);
        task.setStatus(c.status);
        switch (c.waiting) {
        case Waiting::approval:
        case Waiting::alwaysApproval:
            task.setPendingApproval(AgentTask::Approval{QUuid::createUuid(), "删除", "",
                                                        c.waiting == Waiting::alwaysApproval, clock.now()});
            break;
        case Waiting::question:
            task.setPendingQuestion(AgentTask::Question{QUuid::createUuid(), "哪个?"});
            break;
        case Waiting::input:
            task.setPendingInput(AgentTask::InputRequest{QUuid::createUuid(), "简历", clock.now()});
            break;
        case Waiting::nothing:
            break;
        }
        FakeAgentTaskManager manager;
        manager.setAnsweringByVoice(c.byVoice);
        const QList<Segment> segments = hintSegments(task, manager, settings, keys, [&] { return c.idle; });
        EXPECT_EQ(describe(segments), describe(c.segments)) << c.name;
    }
}

// The result is empty when there is no chord to name: nothing stored, a key without a modifier, or
// a stored value that is not a string.
TEST(AgentKeyHints, ChordTextNeedsAStoredParsableChord)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    const FakeKeyboardMapping keys;
    EXPECT_FALSE(commandChordText(settings, keys));
    settings.setValue("hotkey.chord.command", QStringLiteral("key49"));
    EXPECT_FALSE(commandChordText(settings, keys)) << "no modifier";
    settings.setValue("hotkey.chord.command", 7);
    EXPECT_FALSE(commandChordText(settings, keys)) << "not text";
    // A modifier alone is a complete chord, although a key alone is not.
    settings.setValue("hotkey.chord.command", QStringLiteral("rightCommand"));
    EXPECT_EQ(commandChordText(settings, keys), QStringLiteral("右 Super"));
    // A letter key by what it types in the layout, as the user's key cap prints it.
    settings.setValue("hotkey.chord.command", QStringLiteral("rightOption+key40"));
    EXPECT_EQ(commandChordText(settings, keys), QStringLiteral("右 Alt+K"));
}

TEST(HintRowLayout, OneLineWhenItFitsElseLinesWithoutSeparators)
{
    HintRow row;
    const QList<Segment> segments{key("⏎"), word("或"), key("语音键·长按"), word("允许"),
                                  sep,      key("esc"), word("拒绝")};
    row.setSegments(segments);
    // Taken from the row because it depends on the font. This width must still be enough for one
    // line.
    const double wide = row.sizeHint().width();
    const QList<HintRow::Placed> oneLine = row.placement(wide);
    ASSERT_EQ(oneLine.size(), segments.size());
    for (qsizetype i = 0; i < oneLine.size(); ++i) {
        EXPECT_EQ(oneLine.at(i).segment, segments.at(i));
        // Centres are compared, not tops, so keys and words may differ in height.
        EXPECT_NEAR(oneLine.at(i).rect.center().y(), oneLine.first().rect.center().y(), 0.01);
        if (i > 0) {
            EXPECT_NEAR(oneLine.at(i).rect.left(), oneLine.at(i - 1).rect.right() + HintRow::kSpacing, 0.01);
        }
    }

    // Slightly too narrow for one line, so the row breaks at the separator and drops it: seven
    // segments become lines of four and two.
    const QList<HintRow::Placed> wrapped = row.placement(wide - 20);
    const QList<QList<Segment>> lines = HintRow::lines(segments);
    ASSERT_EQ(lines.size(), 2);
    ASSERT_EQ(wrapped.size(), lines.at(0).size() + lines.at(1).size());
    for (qsizetype i = 0; i < wrapped.size(); ++i) {
        EXPECT_NE(wrapped.at(i).segment.kind, Segment::Kind::sep);
        // With four segments in the first line, i = 4 is the start of the second line and i = 5
        // maps to its index 1.
        const bool second = i >= lines.at(0).size();
        EXPECT_EQ(wrapped.at(i).segment, lines.at(second ? 1 : 0).at(i - (second ? lines.at(0).size() : 0)));
    }
    EXPECT_DOUBLE_EQ(wrapped.at(lines.at(0).size()).rect.left(), 0) << "the second line starts at the edge";
    EXPECT_GT(wrapped.last().rect.top(), wrapped.first().rect.bottom());
    EXPECT_GT(row.heightForWidth(int(wide) - 20), row.heightForWidth(int(wide)));
}

// A leading, doubled or trailing separator would each leave an empty line; the input here has all
// three and still gives two lines.
TEST(HintRowLayout, LinesSplitAtSeparatorsAndDropEmptyOnes)
{
    EXPECT_TRUE(HintRow::lines({}).isEmpty());
    EXPECT_EQ(HintRow::lines({sep, word("a"), sep, sep, key("b"), word("c"), sep}),
              (QList<QList<Segment>>{{word("a")}, {key("b"), word("c")}}));
}
