// The desktop's "reduce motion" wish for views that fade things in: the QML
// singleton `MotionPreference`, following the same setting the orbs follow.
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include "orbs/orb_motion_settings.h"

namespace ovrane::app {

class MotionPreference : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)

public:
    MotionPreference() {
        connect(&OrbMotionSettings::instance(), &OrbMotionSettings::changed, this, &MotionPreference::changed);
    }
    bool reduceMotion() const { return OrbMotionSettings::instance().reduceMotion(); }

signals:
    void changed();
};

}  // namespace ovrane::app
