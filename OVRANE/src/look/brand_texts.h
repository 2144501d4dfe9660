// The application's two-line slogan: the brand page shows it under the orb and
// the settings window's about section repeats it as its motto, so both read
// it from here (QML singleton `BrandTexts`).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace ovrane::app {

class BrandTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString slogan READ slogan CONSTANT)

public:
    // Two short lines separated by a line feed, each centred where it is shown.
    static QString slogan() { return QStringLiteral("코드를 묻고, 검증까지\n모두 이 컴퓨터 안에서"); }
};

}  // namespace ovrane::app
