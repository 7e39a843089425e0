#pragma once

#include "FakeClipboard.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include "dictation/DeliveryProgress.h"
#include "stores/DictionaryStore.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A real dictionary store over a temporary data folder, on the test clock, with the fake clipboard the chips copy to.
class DictionaryFixture : public ::testing::Test {
protected:
    DictionaryFixture()
        : queue(kStoreIOQueueLabel)
        , io(dir.filePath("data"), queue, clock)
        , dict(std::make_unique<DictionaryStore>(io))
    {
        WidgetTestKit::useTestLook();
    }

    // Adds a term at the top, as the page does; disabled afterwards when enabled is false.
    DictEntry addTerm(const QString &text, const QString &hint = {}, const QStringList &aliases = {},
                      bool enabled = true, DictEntry::Source source = DictEntry::Source::manual)
    {
        dict->add(text, hint, aliases, source);
        if (!enabled)
            dict->toggle(dict->entries().first().id);
        return dict->entries().first();
    }

    QStringList texts() const
    {
        QStringList out;
        for (const DictEntry &e : dict->entries())
            out.append(e.text);
        return out;
    }

    const DictEntry *find(const QString &text) const
    {
        for (const DictEntry &e : dict->entries())
            if (e.text == text)
                return &e;
        return nullptr;
    }

    // What a fresh store reads back from the data folder.
    QStringList textsOnDisk()
    {
        io.flush();
        DictionaryStore reopened(io);
        QStringList out;
        for (const DictEntry &e : reopened.entries())
            out.append(e.text);
        return out;
    }

    // Whether automatic learning would add the term again after seeing the correction in two dictations.
    bool relearns(const QString &wrong, const QString &right)
    {
        dict->observeCorrection(wrong, right, QUuid::createUuid());
        dict->observeCorrection(wrong, right, QUuid::createUuid());
        return find(right) != nullptr;
    }

    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue;
    StoreIO io;
    std::unique_ptr<DictionaryStore> dict;
    FakeClipboard clipboard;
    // No dictation on its way unless a test says so.
    DeliveryProgress delivery;
};
