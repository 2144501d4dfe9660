// A test program's own home: HOME and the XDG settings, data and cache
// folders in a private temporary folder, and no session bus, so that the
// program neither reads nor writes the user's settings (nor those of another
// test program running at the same time) and picks up no desktop preference
// of the machine. Made before the application object.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace ovrane::app::testing {

class PrivateHome {
public:
    PrivateHome() {
        const QByteArray path = QFile::encodeName(dir_.path());
        qputenv("HOME", path);
        qputenv("XDG_CONFIG_HOME", path + "/config");
        qputenv("XDG_DATA_HOME", path + "/data");
        qputenv("XDG_CACHE_HOME", path + "/cache");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path + "/no-bus");
    }

private:
    QTemporaryDir dir_;
};

}  // namespace ovrane::app::testing
