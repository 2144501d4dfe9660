// Registering the application font: once, again (nothing changes), and with
// no usable file (false, nothing else happens).
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>

#include <gtest/gtest.h>

#include "look/ovrane_fonts.h"
#include "look/type_scale_object.h"
#include "look_test_support.h"

namespace ovrane::app {
namespace {

TEST(LookFonts, RegisteringTheResourceTwiceKeepsOneFamily) {
    const QString path = OvraneFonts::resourcePath();
    ASSERT_FALSE(path.isEmpty()) << "the build copies the font to " OVRANE_LOOK_RESOURCES_DIR;
    EXPECT_TRUE(OvraneFonts::registered());
    ASSERT_TRUE(OvraneFonts::registerFile(path));
    const QStringList styles = QFontDatabase::styles(QString::fromLatin1(OvraneFonts::family));
    // The named weights of the variable font are faces of their own.
    EXPECT_TRUE(styles.contains(QStringLiteral("SemiBold"))) << styles.join(u',').toStdString();
    EXPECT_TRUE(styles.contains(QStringLiteral("Bold"))) << styles.join(u',').toStdString();
    EXPECT_TRUE(OvraneFonts::hasWeightFaces());

    EXPECT_TRUE(OvraneFonts::registerFile(path));
    EXPECT_EQ(QFontDatabase::styles(QString::fromLatin1(OvraneFonts::family)), styles);
    EXPECT_EQ(QFontDatabase::families().count(QString::fromLatin1(OvraneFonts::family)), 1);
}

TEST(LookFonts, NoUsableFileGivesFalseQuietly) {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("PretendardVariable.ttf"));
    const QString empty = dir.filePath(QStringLiteral("empty.ttf"));
    ASSERT_TRUE(test::writeFile(text, "not a font\n"));
    ASSERT_TRUE(test::writeFile(empty, {}));
    for (const QString& path : {QString(), dir.filePath(QStringLiteral("missing.ttf")), dir.path(), text, empty})
        EXPECT_FALSE(OvraneFonts::registerFile(path)) << path.toStdString();

    // A resource folder without the font: no path at all.
    OvraneFonts::setResourceFolder(dir.filePath(QStringLiteral("nothing-here")));
    EXPECT_TRUE(OvraneFonts::resourcePath().isEmpty());
    EXPECT_FALSE(OvraneFonts::registerFont());
    OvraneFonts::setResourceFolder(QString());
    EXPECT_FALSE(OvraneFonts::resourcePath().isEmpty());

    // Styles keep working whatever happened.
    EXPECT_EQ(QFontInfo(fontFor(TypeScale::body)).pixelSize(), 15);
}

}  // namespace
}  // namespace ovrane::app
