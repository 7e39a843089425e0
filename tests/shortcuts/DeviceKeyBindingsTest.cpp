/*
 * Checks how stored texts become a map from four device gestures to actions, and what binding and
 * clearing write back. Both table tests go through their cases with one shared settings object, so
 * each round first removes the four gesture keys and then stores its own texts. A gesture with no
 * entry or an unknown text takes its default action, while the text none leaves it without one.
 * That is why the cases keep an absent key, a default and none apart.
 */
#include "ui/settings/shortcuts/DeviceKeyBindings.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using A = DeviceAction;
using G = DeviceGesture;

QString raw(A action)
{
    return toString(action);
}

// One text for each gesture. The edit table uses it twice, as the starting point and as the
// expected outcome.
struct Stored {
    QString key1Tap, key1Hold, key2Tap, key2Hold; // empty: nothing stored
};

class DeviceKeyBindingsTest : public ::testing::Test {
protected:
    // Skips empty fields and removes nothing, so entries from an earlier case would survive unless
    // the caller removes them first.
    void store(const Stored &values)
    {
        const std::pair<G, QString> all[] = {{G::key1Tap, values.key1Tap},
                                             {G::key1Hold, values.key1Hold},
                                             {G::key2Tap, values.key2Tap},
                                             {G::key2Hold, values.key2Hold}};
        for (const auto &[gesture, value] : all) {
            if (!value.isEmpty())
                settings.setValue(toString(gesture), value);
        }
    }
    // Reads the settings again on each call, so a lookup after a change does not work from an old
    // map.
    DeviceKeyBindings::GestureMap map() const { return DeviceKeyBindings::map(settings); }
    std::optional<G> gestureOf(A action) const { return DeviceKeyBindings::gesture(action, map()); }
    // The marker is no action name, so a key that was never written cannot be confused with one
    // holding none.
    QString stored(G gesture) const { return settings.stringOr(toString(gesture), QStringLiteral("<absent>")); }

    QTemporaryDir dir;
    // Has to stay below dir: members are built in this order and the path comes from dir. They are
    // destroyed in reverse, so the settings go before their folder does.
    Settings settings{dir.filePath("settings.json")};
};

// These six rows appear in this order whatever is bound; rows for other bound actions follow them.
const QList<A> kFixed{A::dictation, A::undoInjection, A::injectKey, A::command, A::stopAgent, A::switchNext};

// What the table shows for the stored texts: every row's gesture, the extra rows, the star-key note.
TEST_F(DeviceKeyBindingsTest, StoredTextsResolveToTheRowsTheKeysReallyRun)
{
    // gestures names just the actions of interest in a case, with nullopt for an action that must
    // have no gesture.
    struct Case {
        const char *name;
        Stored stored;
        QList<std::pair<A, std::optional<G>>> gestures;
        QList<A> extraRows;
        bool note;
    };
    // An action may sit on several gestures, and the lookup then returns the first. With
    // translation on key 1 hold, which reads as dictation, dictation has both tap and hold: tap is
    // returned, and undoInjection has lost its default place. In the last case presentNext is on
    // both gestures of key 2; it resolves to tap and gets one extra row, not two.
    const QList<Case> cases{
        {"defaults",
         {},
         {{A::dictation, G::key1Tap},
          {A::undoInjection, G::key1Hold},
          {A::injectKey, G::key2Tap},
          {A::command, G::key2Hold},
          {A::stopAgent, std::nullopt},
          {A::switchNext, std::nullopt}},
         {},
         true},
        {"key1Hold translation is dictation",
         {{}, QStringLiteral("translation"), {}, {}},
         {{A::dictation, G::key1Tap}, {A::undoInjection, std::nullopt}},
         {},
         true},
        {"the older Return name",
         {{}, {}, QStringLiteral("injectCommandReturn"), {}},
         {{A::injectKey, G::key2Tap}},
         {},
         true},
        {"unknown text is the default",
         {QStringLiteral("Dictation"), QStringLiteral("rocket"), QStringLiteral(" injectKey"), QStringLiteral("")},
         {{A::dictation, G::key1Tap}, {A::undoInjection, G::key1Hold}, {A::injectKey, G::key2Tap}},
         {},
         true},
        {"none belongs to no row", {{}, {}, QStringLiteral("none"), {}}, {{A::injectKey, std::nullopt}}, {}, false},
        {"approve gets a seventh row",
         {{}, {}, {}, QStringLiteral("approve")},
         {{A::approve, G::key2Hold}, {A::command, std::nullopt}},
         {A::approve},
         true},
        {"extra rows are sorted by name, each once",
         {QStringLiteral("switchPrev"), QStringLiteral("presentPrev"), QStringLiteral("presentNext"),
          QStringLiteral("presentNext")},
         {{A::presentNext, G::key2Tap}, {A::dictation, std::nullopt}},
         {A::presentNext, A::presentPrev, A::switchPrev},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (G g : allDeviceGestures())
            settings.remove(toString(g));
        store(c.stored);
        for (const auto &[action, gesture] : c.gestures)
            EXPECT_EQ(gestureOf(action), gesture) << raw(action).toStdString();
        EXPECT_EQ(DeviceKeyBindings::actions(map()), kFixed + c.extraRows);
        // The note is expected exactly where key 2 tap resolves to injectKey, be it by default or
        // through the older name.
        EXPECT_EQ(DeviceKeyBindings::showsStarKeyNote(map()), c.note);
    }
}

// Each edit as the stored texts it leaves, and what the table then shows.
TEST_F(DeviceKeyBindingsTest, BindAndClearWriteOnlyWhatTheyMust)
{
    struct Case {
        const char *name;
        Stored before;
        std::function<void(Settings &)> edit;
        Stored after; // "<absent>" for a key not written
    };
    const QString absent = QStringLiteral("<absent>");
    // Moving an action writes none to the gesture it leaves, because an absent entry would bring
    // the default back. Binding dictation to key 2 hold thus writes two texts: none on key 1 tap
    // and dictation on key 2 hold. The command action, which sat there by default, is displaced
    // without any write of its own.
    const QList<Case> cases{
        {"bind dictation to key 2 hold",
         {},
         [](Settings &s) { DeviceKeyBindings::bind(s, A::dictation, G::key2Hold); },
         {QStringLiteral("none"), absent, absent, QStringLiteral("dictation")}},
        {"bind undo to key 2 tap",
         {},
         [](Settings &s) { DeviceKeyBindings::bind(s, A::undoInjection, G::key2Tap); },
         {absent, QStringLiteral("none"), QStringLiteral("undoInjection"), absent}},
        {"bind writes the canonical name over an older one",
         {{}, {}, QStringLiteral("injectCommandReturn"), {}},
         [](Settings &s) { DeviceKeyBindings::bind(s, A::injectKey, G::key2Tap); },
         {absent, absent, QStringLiteral("injectKey"), absent}},
        {"bind to the gesture already held rewrites it",
         {},
         [](Settings &s) { DeviceKeyBindings::bind(s, A::dictation, G::key1Tap); },
         {QStringLiteral("dictation"), absent, absent, absent}},
        {"bind drops both gestures of a doubly bound action",
         {{}, QStringLiteral("translation"), {}, {}},
         [](Settings &s) { DeviceKeyBindings::bind(s, A::dictation, G::key2Tap); },
         {QStringLiteral("none"), QStringLiteral("none"), QStringLiteral("dictation"), absent}},
        {"clear dictation held twice clears the first gesture only",
         {{}, QStringLiteral("translation"), {}, {}},
         [](Settings &s) { DeviceKeyBindings::clear(s, A::dictation); },
         {QStringLiteral("none"), QStringLiteral("translation"), absent, absent}},
        {"clear approve",
         {{}, {}, {}, QStringLiteral("approve")},
         [](Settings &s) { DeviceKeyBindings::clear(s, A::approve); },
         {absent, absent, absent, QStringLiteral("none")}},
        {"clear an action without gesture writes nothing",
         {},
         [](Settings &s) { DeviceKeyBindings::clear(s, A::stopAgent); },
         {absent, absent, absent, absent}},
    };
    // Clearing touches one gesture at most. Dictation held by key 1 tap and, through translation,
    // by key 1 hold loses the tap and stays on the hold, whose older text is not rewritten.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (G g : allDeviceGestures())
            settings.remove(toString(g));
        store(c.before);
        c.edit(settings);
        EXPECT_EQ(stored(G::key1Tap), c.after.key1Tap);
        EXPECT_EQ(stored(G::key1Hold), c.after.key1Hold);
        EXPECT_EQ(stored(G::key2Tap), c.after.key2Tap);
        EXPECT_EQ(stored(G::key2Hold), c.after.key2Hold);
    }
}

TEST_F(DeviceKeyBindingsTest, GestureLabels)
{
    EXPECT_EQ(DeviceKeyBindings::spokenLabel(G::key1Tap), QStringLiteral("语音键点按"));
    EXPECT_EQ(DeviceKeyBindings::spokenLabel(G::key1Hold), QStringLiteral("语音键长按"));
    EXPECT_EQ(DeviceKeyBindings::spokenLabel(G::key2Tap), QStringLiteral("星芒键点按"));
    EXPECT_EQ(DeviceKeyBindings::spokenLabel(G::key2Hold), QStringLiteral("星芒键长按"));
}

} // namespace
