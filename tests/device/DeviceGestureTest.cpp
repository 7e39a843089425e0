/*
 * Pins the fixed tables behind the device's two keys and the way a key gesture becomes an action.
 * A gesture is a key combined with a press, and its text value doubles as the settings key that
 * holds its binding. The binding tests therefore store a value under toString of the gesture and
 * read the result through boundAction. A value that names no action falls back to the gesture's
 * own default, while two older values are translated.
 */
#include "device/DeviceGesture.h"
#include "device/DeviceAction.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DeviceActionTest, EveryActionInOrderWithItsTextTitleSymbolAndDetail)
{
    struct Row {
        DeviceAction action;
        const char *text, *title, *symbol, *detail;
    };
    // The rows stand in the order that allDeviceActions must return, because the loop compares by
    // index. A new action has to be inserted at the same place in both.
    const Row rows[] = {
        {DeviceAction::dictation, "dictation", "听写", "mic", "开始或结束听写"},
        {DeviceAction::translation, "translation", "翻译", "globe", "开始或结束翻译"},
        {DeviceAction::command, "command", "语音命令", "command", "开始或结束语音命令"},
        {DeviceAction::injectKey, "injectKey", "回车", "return",
         "按普通回车；绑定星芒键点按时，双击按 Ctrl + 回车。由当前应用决定作用；Agent 等待确认或资料时优先处理"},
        {DeviceAction::switchNext, "switchNext", "切换编辑器", "arrow.right", "在最近用过的编辑器与终端 CLI 之间切换"},
        {DeviceAction::switchPrev, "switchPrev", "切换编辑器（反向）", "arrow.left",
         "反向切换到上一个编辑器或终端 CLI"},
        {DeviceAction::presentNext, "presentNext", "演示下一页", "chevron.right.2", "演示翻到下一页"},
        {DeviceAction::presentPrev, "presentPrev", "演示上一页", "chevron.left.2", "演示翻回上一页"},
        {DeviceAction::approve, "approve", "允许待确认操作", "checkmark.circle", "允许 Agent 卡片上待确认的操作"},
        {DeviceAction::stopAgent, "stopAgent", "停止 Agent 任务", "stop.circle",
         "停止当前显示的 Agent 任务；没有运行中的任务时不执行"},
        {DeviceAction::undoInjection, "undoInjection", "撤销上次注入", "arrow.uturn.backward",
         "收回上一次注入的整段文字"},
        {DeviceAction::none, "none", "无", "minus", "什么都不做"},
    };
    // The loop indexes the list by the number of rows, so a shorter list has to stop the test
    // before it is read past its end.
    ASSERT_EQ(allDeviceActions().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(allDeviceActions()[qsizetype(i)], row.action) << "listed in order";
        EXPECT_EQ(toString(row.action), row.text);
        EXPECT_EQ(deviceActionFromString(row.text), row.action);
        EXPECT_EQ(title(row.action), QString::fromUtf8(row.title));
        EXPECT_EQ(symbolName(row.action), row.symbol);
        EXPECT_EQ(detail(row.action), QString::fromUtf8(row.detail));
    }
}

TEST(DeviceActionTest, TextValuesMatchExactly)
{
    // Nothing is trimmed or case-folded. The old name "injectCommandReturn" is refused here too,
    // although boundAction still understands it as a stored value, so the translation of old names
    // must stay out of this function.
    for (const char *text : {"injectCommandReturn", "translation ", "Dictation", "NONE", ""})
        EXPECT_EQ(deviceActionFromString(text), std::nullopt) << text;
}

TEST(DeviceGestureTest, KeysPressesAndGesturesWithTheirTextValues)
{
    EXPECT_EQ(allDeviceKeys(), (QList<DeviceKey>{DeviceKey::key1, DeviceKey::key2}));
    EXPECT_EQ(toString(DeviceKey::key2), "key2");
    EXPECT_EQ(deviceKeyFromString("key1"), DeviceKey::key1);
    EXPECT_EQ(allDevicePresses(), (QList<DevicePress>{DevicePress::tap, DevicePress::hold}));
    EXPECT_EQ(toString(DevicePress::hold), "hold");
    EXPECT_EQ(devicePressFromString("tap"), DevicePress::tap);
    EXPECT_EQ(devicePressFromString("Tap"), std::nullopt);

    // The order is key first and press second: both presses of key1 come before those of key2.
    const QList<DeviceGesture> gestures{DeviceGesture::key1Tap, DeviceGesture::key1Hold, DeviceGesture::key2Tap,
                                        DeviceGesture::key2Hold};
    EXPECT_EQ(allDeviceGestures(), gestures);
    const QStringList keys{"device.action.key1Tap", "device.action.key1Hold", "device.action.key2Tap",
                           "device.action.key2Hold"};
    for (qsizetype i = 0; i < gestures.size(); ++i) {
        EXPECT_EQ(toString(gestures[i]), keys[i]);
        EXPECT_EQ(deviceGestureFromString(keys[i]), gestures[i]);
    }
    EXPECT_EQ(deviceGestureFromString("key1Tap"), std::nullopt) << "the text value is the settings key";
}

TEST(DeviceGestureTest, BoundActionResolvesTheStoredBinding)
{
    using A = DeviceAction;
    struct Gesture {
        DeviceGesture gesture;
        A fallback;
    };
    const Gesture gestures[] = {{DeviceGesture::key1Tap, A::dictation},
                                {DeviceGesture::key1Hold, A::undoInjection},
                                {DeviceGesture::key2Tap, A::injectKey},
                                {DeviceGesture::key2Hold, A::command}};
    // The stored value, and what it resolves to; nullopt expects the gesture's default.
    struct Row {
        const char *what;
        QVariant stored;
        std::optional<A> expected;
    };
    // A stored "translation" resolves to dictation although deviceActionFromString accepts that
    // text as an action of its own, so the old meaning has to be applied before the plain lookup.
    // "none" is a real choice and must not be mistaken for an absent value, which would bring the
    // default back.
    const Row rows[] = {
        {"absent", QVariant(), std::nullopt},
        {"empty", QStringLiteral(""), std::nullopt},
        {"wrong case", QStringLiteral("Dictation"), std::nullopt},
        {"unknown", QStringLiteral("sing"), std::nullopt},
        {"not a string", QVariant(qint64(3)), std::nullopt},
        {"legacy injectCommandReturn", QStringLiteral("injectCommandReturn"), A::injectKey},
        {"legacy translation", QStringLiteral("translation"), A::dictation},
        {"none stays none", QStringLiteral("none"), A::none},
        {"exact", QStringLiteral("presentPrev"), A::presentPrev},
        {"exact default of another gesture", QStringLiteral("undoInjection"), A::undoInjection},
    };

    // The folder is declared before the settings, so it is removed after they are destroyed.
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    for (const Gesture &g : gestures) {
        EXPECT_EQ(defaultAction(g.gesture), g.fallback);
        for (const Row &row : rows) {
            SCOPED_TRACE(toString(g.gesture).toStdString() + ": " + row.what);
            // A row overwrites the value of the row before it. The first one stores an invalid
            // QVariant to stand for an absent value.
            settings.setValue(toString(g.gesture), row.stored);
            // A row without an expected action takes the gesture's default: "empty" must give
            // undoInjection for key1Hold but injectKey for key2Tap.
            EXPECT_EQ(boundAction(g.gesture, settings), row.expected.value_or(g.fallback));
        }
        // The last row leaves "undoInjection" behind, and removing it keeps the shared settings
        // free of bindings from gestures already tested.
        settings.remove(toString(g.gesture));
    }
}

TEST(DeviceGestureTest, GesturesAreBoundIndependently)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    settings.setValue("device.action.key2Tap", QStringLiteral("dictation"));
    EXPECT_EQ(boundAction(DeviceGesture::key2Tap, settings), DeviceAction::dictation)
        << "key2Tap no longer resolves to injectKey";
    // key1Tap has nothing stored and resolves to dictation by default, so two gestures may share
    // an action, and binding one does not displace the other.
    EXPECT_EQ(boundAction(DeviceGesture::key1Tap, settings), DeviceAction::dictation);
    EXPECT_EQ(boundAction(DeviceGesture::key2Hold, settings), DeviceAction::command);
}
