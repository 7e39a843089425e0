/*
 * Gives the screen reading tests surroundings in which time moves only through the test clock, so
 * that deadlines can be checked to the millisecond. Tree, state and services share that clock. The
 * service callbacks look at the fixture's fields when they are called, so a test can change the
 * application, the displays or the hooks right up to the read.
 */
#pragma once

#include "delivery/ScreenReadState.h"
#include "delivery/ScreenTextReader.h"

#include "FakeAccessibilityTree.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <functional>

// A fake tree on a test clock, a read state whose 1.2 s budget starts now, and the reader's services over both.
class ScreenTextFixture : public ::testing::Test {
protected:
    static QString role(const char *name) { return QString::fromLatin1(name); }

    // A window of the default process with the given frame.
    AxElement window(const QRectF &frame = {0, 0, 1000, 800})
    {
        const AxElement w = tree.add(role("AXWindow"));
        tree.setFrame(w, frame);
        return w;
    }
    AxElement staticText(const AxElement &parent, const QString &value, const QRectF &frame)
    {
        const AxElement t = tree.add(role("AXStaticText"), parent);
        tree.set(t, AxAttribute::value, value);
        tree.setFrame(t, frame);
        return t;
    }
    int skips(const QString &reason) const
    {
        const auto it = state.skipReasons.find(reason);
        return it == state.skipReasons.end() ? 0 : it->second;
    }

    // Members are initialised in declaration order, so clock and tree must stay above state and
    // services, which are built from them.
    TestClock clock;
    FakeAccessibilityTree tree{&clock};
    ScreenReadState state{tree, clock};

    std::optional<QString> applicationID;
    std::function<void()> onIdentify; // the identity lookup, at the start of a read
    std::optional<QList<QRectF>> displays = QList<QRectF>{QRectF(0, 0, 1280, 1024)};
    std::function<void()> onSleep;
    int sleeps = 0;
    FocusContext::Services services{tree, clock,
                                    [this](qint32) {
                                        if (onIdentify)
                                            onIdentify();
                                        return applicationID;
                                    },
                                    [this] { return displays; },
                                    [this](Clock::Duration d) {
                                        // The clock moves before onSleep runs, so a hook can
                                        // change the tree in time for the next attempt.
                                        ++sleeps;
                                        clock.advance(d);
                                        if (onSleep)
                                            onSleep();
                                    }};

    // A subclass that overrides this has to call it, or the state is left without the deadline set
    // here.
    void SetUp() override { state.deadline = clock.elapsed() + FocusContext::screenReadBudget; }
};
