#include "platform/linux/KdeComplementaryInk.h"

#include "TestUtil.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The panel's foreground is read from the Complementary group only, in each way KDE writes a colour; a kdeglobals
// without it (a user who never changed the scheme) or with a value that is no colour gives Breeze's.
TEST(KdeComplementaryInkTest, TheForegroundOfTheComplementarySet)
{
    const QColor breeze(252, 252, 252);
    const struct {
        const char *name;
        QByteArray text;
        QColor foreground;
    } cases[] = {
        {"Breeze Light's set",
         "[Colors:Window]\nForegroundNormal=35,38,41\n\n[Colors:Complementary]\n"
         "BackgroundNormal=239,240,241\nForegroundNormal=35,38,41\nForegroundActive=61,174,233\n",
         QColor(35, 38, 41)},
        {"spaces and an alpha", "[Colors:Complementary]\n  ForegroundNormal = 10, 20, 30, 255 \n", QColor(10, 20, 30)},
        {"a colour name", "[Colors:Complementary]\nForegroundNormal=#eff0f1\n", QColor(0xef, 0xf0, 0xf1)},
        {"KConfig's flags on the key", "[Colors:Complementary]\nForegroundNormal[$i]=1,2,3\n", QColor(1, 2, 3)},
        {"no file", "", breeze},
        {"the key in the window's set only", "[Colors:Window]\nForegroundNormal=35,38,41\n", breeze},
        {"the group without the key",
         "[Colors:Complementary]\nBackgroundNormal=42,46,50\n[General]\n"
         "ForegroundNormal=1,2,3\n",
         breeze},
        {"two channels", "[Colors:Complementary]\nForegroundNormal=35,38\n", breeze},
        {"a channel past 255", "[Colors:Complementary]\nForegroundNormal=35,38,300\n", breeze},
        {"no number", "[Colors:Complementary]\nForegroundNormal=dark\n", breeze},
        {"binary garbage", "[Colors:Complementary]\nForegroundNormal=\xff\xfe,1,2\n", breeze},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KdeComplementaryInk::foregroundIn(c.text).rgba(), c.foreground.rgba());
    }
}

// The desktop's settings replace kdeglobals whole when a scheme is applied (a new file renamed over the old), or make
// it for a user who had none: the ink follows either.
TEST(KdeComplementaryInkTest, FollowsTheFileAsTheSchemeChanges)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("kdeglobals"));
    const auto write = [&](const QByteArray &foreground) {
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Colors:Complementary]\nForegroundNormal=" + foreground + "\n");
        ASSERT_TRUE(file.commit());
    };

    KdeComplementaryInk ink(path);
    int changes = 0;
    QObject::connect(&ink, &KdeComplementaryInk::inkChanged, [&] { ++changes; });
    EXPECT_EQ(ink.ink(), QColor(252, 252, 252)) << "no file yet";

    for (const QByteArray &foreground : {QByteArray("35,38,41"), QByteArray("10,10,10"), QByteArray("200,200,200")}) {
        SCOPED_TRACE(foreground.toStdString());
        write(foreground);
        const QColor wanted =
            KdeComplementaryInk::foregroundIn("[Colors:Complementary]\nForegroundNormal=" + foreground);
        EXPECT_TRUE(pumpUntil([&] { return ink.ink() == wanted; }));
    }
    EXPECT_EQ(changes, 3);

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(pumpUntil([&] { return ink.ink() == QColor(252, 252, 252); })) << "the file gone: the default";
}
