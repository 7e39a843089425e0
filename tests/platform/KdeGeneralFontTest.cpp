#include "platform/linux/KdeGeneralFont.h"

#include "TestUtil.h"

#include <QDBusMessage>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The general font as KDE writes it: Qt 5's ten fields or Qt 6's sixteen, with KConfig's flags on the key; KDE's own
// default where the key is missing (the settings leave it out once the user goes back to the default); none where the
// value names no font.
TEST(KdeGeneralFontTest, TheGeneralFontOfAKdeglobals)
{
    const struct {
        const char *name;
        QByteArray text;
        std::optional<QString> family;
        qreal points;
    } cases[] = {
        {"Qt 5's fields", "[General]\nfont=Noto Sans,14,-1,5,50,0,0,0,0,0\n", QStringLiteral("Noto Sans"), 14},
        {"Qt 6's fields", "[General]\nfont=DejaVu Sans,12.5,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\n",
         QStringLiteral("DejaVu Sans"), 12.5},
        {"KConfig's flags and spaces", "[General]\n font[$e] = Noto Sans,16,-1,5,50,0,0,0,0,0 \n",
         QStringLiteral("Noto Sans"), 16},
        {"among other groups and keys",
         "[Colors:Window]\nfont=Wrong,30,-1,5,50,0,0,0,0,0\n[General]\nColorScheme=BreezeDark\nfixed=Hack,10,-1,5,50,0,"
         "0,0,0,0\nfont=Noto Sans,11,-1,5,50,0,0,0,0,0\n",
         QStringLiteral("Noto Sans"), 11},
        {"no key", "[General]\nColorScheme=Breeze\n", QStringLiteral("Noto Sans"), 10},
        {"no file", "", QStringLiteral("Noto Sans"), 10},
        {"no size", "[General]\nfont=Noto Sans\n", std::nullopt, 0},
        {"an empty value", "[General]\nfont=\n", std::nullopt, 0},
        {"binary garbage", "[General]\nfont=\xff\xfe,\x01\n", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QFont> font = KdeGeneralFont::fontIn(c.text);
        ASSERT_EQ(font.has_value(), c.family.has_value());
        if (!font)
            continue;
        EXPECT_EQ(font->family(), *c.family);
        EXPECT_EQ(font->pointSizeF(), c.points);
    }
}

// The desktop's settings announce a new font with notifyChange on the session bus; the font is read from the file
// as it is then. Announcements of other kinds (a new colour scheme, new icons) read nothing.
TEST(KdeGeneralFontTest, AnAnnouncedFontChangeReadsTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("kdeglobals"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    KdeGeneralFont plasma(path, bus);
    QSignalSpy changed(&plasma, &KdeGeneralFont::changed);
    const auto write = [&](const QByteArray &text) {
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        ASSERT_TRUE(file.commit());
    };
    const auto announce = [&](int kind) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/KGlobalSettings"), QStringLiteral("org.kde.KGlobalSettings"),
                                       QStringLiteral("notifyChange"));
        signal.setArguments({kind, 0});
        ASSERT_TRUE(bus.send(signal));
    };

    // A new colour scheme, then the font; new icons, then the font back at the default (the settings leave the key
    // out). The bus keeps the order of the announcements: once the last is heard, every earlier one has been.
    write("[General]\nfont=Noto Sans,14,-1,5,50,0,0,0,0,0\n");
    announce(0);
    announce(KdeGeneralFont::kFontChanged);
    ASSERT_TRUE(pumpUntil([&] { return changed.count() >= 1; }));
    write("[General]\nColorScheme=Breeze\n");
    announce(4);
    announce(KdeGeneralFont::kFontChanged);
    ASSERT_TRUE(
        pumpUntil([&] { return changed.count() >= 2 && changed.last().at(0).value<QFont>().pointSizeF() == 10; }));
    ASSERT_EQ(changed.count(), 2) << "a change of another kind read the font";
    EXPECT_EQ(changed.at(0).at(0).value<QFont>().pointSizeF(), 14);
    EXPECT_EQ(changed.at(0).at(0).value<QFont>().family(), QStringLiteral("Noto Sans"));
}
