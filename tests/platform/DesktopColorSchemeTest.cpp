// How the desktop's light or dark look is read from what each desktop says: a theme's name, its GSettings key's
// answer, the GTK theme in XSETTINGS' bytes.
#include "XSettingsManager.h"

#include "platform/linux/DesktopColorScheme.h"

#include <gtest/gtest.h>

TEST(DesktopColorSchemeTest, AThemesNameSaysWhetherItIsDark)
{
    // Case does not matter: "Adwaita-dark" and "Mint-Y-Dark" are both dark. "Black" counts as dark
    // too, and so does "HighContrastInverse", though "HighContrast" alone does not. A name without
    // such a word, or an empty one, is light.
    const struct {
        const char *name;
        bool dark;
    } names[] = {{"Adwaita-dark", true},
                 {"Adwaita", false},
                 {"BlackMATE", true},
                 {"TraditionalOk", false},
                 {"ukui-dark", true},
                 {"ukui-black", true},
                 {"ukui-default", false},
                 {"ukui-light", false},
                 {"Mint-Y-Dark", true},
                 {"Greybird", false},
                 {"HighContrastInverse", true},
                 {"HighContrast", false},
                 {"", false}};
    for (const auto &n : names)
        EXPECT_EQ(DesktopColorScheme::isDarkName(QString::fromUtf8(n.name)), n.dark) << n.name;
}

TEST(DesktopColorSchemeTest, EachDesktopKeepsItsLookInAKeyOfItsOwn)
{
    // The desktop text can be a list parted by colons: "ubuntu:UKUI" finds the key of UKUI in
    // second place. A null schema marks a desktop for which no key must be returned.
    const struct {
        const char *desktops;
        const char *schema;
        const char *key;
    } desktops[] = {
        {"UKUI", "org.ukui.style", "style-name"},
        {"X-Cinnamon", "org.cinnamon.desktop.interface", "gtk-theme"},
        {"MATE", "org.mate.interface", "gtk-theme"},
        {"ubuntu:UKUI", "org.ukui.style", "style-name"},
        {"XFCE", nullptr, nullptr},
        {"LXQt", nullptr, nullptr},
        {"GNOME", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto &d : desktops) {
        SCOPED_TRACE(d.desktops);
        const auto key = DesktopColorScheme::keyOf(QString::fromUtf8(d.desktops));
        // ASSERT, as the comparisons below build strings from the row's schema and key, which are
        // null when no key is expected.
        ASSERT_EQ(key.has_value(), d.schema != nullptr);
        if (key) {
            EXPECT_EQ(key->schema, QString::fromUtf8(d.schema));
            EXPECT_EQ(key->key, QString::fromUtf8(d.key));
        }
    }
}

TEST(DesktopColorSchemeTest, GSettingsAnswersAndMonitorLines)
{
    // Two shapes are read: the quoted value alone, and a monitor line with the key's name in front
    // of it. The quotes are what tells a value from an error message, so unquoted text gives none,
    // and a single quote cannot both open and close. An empty pair of quotes is still an answer:
    // an empty string, not none.
    const struct {
        const char *line;
        std::optional<QString> value;
    } lines[] = {
        {"'ukui-dark'\n", QStringLiteral("ukui-dark")},
        {"style-name: 'ukui-default'", QStringLiteral("ukui-default")},
        {"gtk-theme: 'BlackMATE'\n", QStringLiteral("BlackMATE")},
        {"''", QString()},
        {"No such schema “org.ukui.style”", std::nullopt},
        {"style-name: ukui-dark", std::nullopt},
        {"'", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &l : lines)
        EXPECT_EQ(DesktopColorScheme::gsettingsString(QString::fromUtf8(l.line)), l.value) << l.line;
}

TEST(DesktopColorSchemeTest, TheGtkThemeInXSettingsBytes)
{
    // The lengths used in this test cover names with and without padding: the 12 bytes of
    // "Adwaita-dark" fill three words, the 9 of "BlackMATE" need three bytes more, and the 18 of
    // "Adwaita-dark-extra" need two.
    EXPECT_EQ(DesktopColorScheme::themeNameIn(XSettingsManager::settingsProperty(96, "Adwaita-dark", 3, 2)),
              QStringLiteral("Adwaita-dark"));
    // Names of every length, each padded to whole 32-bit words.
    for (const QByteArray theme : {"Xfce", "Greybird", "BlackMATE", "Adwaita-dark-extra"})
        EXPECT_EQ(DesktopColorScheme::themeNameIn(XSettingsManager::settingsProperty(120, theme, 1, 1)),
                  QString::fromUtf8(theme));
    EXPECT_EQ(DesktopColorScheme::themeNameIn(XSettingsManager::settingsProperty(96, {}, 1, 1)), std::nullopt)
        << "the DPI alone";
    // Bytes cut short anywhere name nothing, and read nothing past their end.
    const QByteArray whole = XSettingsManager::settingsProperty(96, "Adwaita-dark", 1, 1);
    // Runs from the empty property to one byte short of the whole, so cuts fall inside the header,
    // the names, the lengths and the values.
    for (qsizetype length = 0; length < whole.size(); ++length)
        EXPECT_EQ(DesktopColorScheme::themeNameIn(whole.left(length)), std::nullopt) << length;
    // An unknown type of setting stops the reading.
    QByteArray unknown = whole;
    // The header takes 12 bytes (byte order with its padding, serial, number of settings), so byte
    // 12 is the type of the first setting. XSETTINGS defines the types 0 to 2. The size of a value
    // follows from its type, so behind an unknown one the next setting cannot be found.
    unknown[12] = char(7);
    EXPECT_EQ(DesktopColorScheme::themeNameIn(unknown), std::nullopt);
}
