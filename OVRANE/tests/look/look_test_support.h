// Small helpers shared by the look tests.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

namespace ovrane::app::test {

// Writes `bytes` as the whole file at `path`; false when it cannot.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace ovrane::app::test
