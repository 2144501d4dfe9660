// The checkers' tools for the views, as the QML singleton `CheckerTools`: the
// one list the program checks with (VerifyTools::all), in its fixed order, so
// that no view keeps a copy of it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include "ovrane/kit/answer/verify_tools.h"

namespace ovrane::app {

class CheckerTools : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList names READ names CONSTANT)

public:
    static QStringList names() {
        QStringList out;
        for (const auto& name : VerifyTools::all()) out << QString::fromStdString(name);
        return out;
    }
};

}  // namespace ovrane::app
